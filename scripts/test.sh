#!/usr/bin/env bash
# Builds the Debian package and runs its autopkgtest against it installed; builds
# TAVRO and runs every test (the package tests inspect that package); then the unit
# tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, the unit and
# end-to-end tests under ThreadSanitizer, each fuzz target for a fixed number of
# inputs, and the arm64 cross build: its unit tests and one hand-off under qemu-user,
# and its Debian package. Every stage runs even when one before it failed; the output
# ends with each stage's result and the closing lines of its ctest run, and the exit
# status is 1 when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
logs=$(mktemp -d /tmp/tavro-test.XXXXXX)
trap 'rm -rf "$logs"' EXIT

# Runs ctest with the given arguments, keeping its output for the summary.
run_ctest() {
  ctest --output-on-failure -j"$jobs" "$@" 2>&1 | tee -a "$logs/$stage.ctest"
  return "${PIPESTATUS[0]}"
}

stage_install() {
  scripts/install-deps.sh --test
}

# The source and binary package, built once as the README builds it, but without its
# unit tests (build+tests runs them); its autopkgtest installs it on this machine, as
# if for the first time, and runs as an unprivileged user.
stage_package() {
  DEB_BUILD_OPTIONS=nocheck scripts/build-package.sh -F -Pnocheck || return 1
  if [ "$(id -u)" -ne 0 ]; then
    echo "autopkgtest skipped: installing the package needs root"
    return 0
  fi
  dpkg --purge tavro >/dev/null 2>&1
  autopkgtest build-deb/tavro_*_"$(dpkg --print-architecture)".deb build-deb/tavro_*.dsc \
    --user=nobody -- null
}

stage_build_and_tests() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON &&
    cmake --build build -j"$jobs" &&
    run_ctest --test-dir build
}

stage_asan() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON &&
    cmake --build build-asan -j"$jobs" &&
    run_ctest --test-dir build-asan -L unit
}

# The real tavro runs as a child of the end-to-end tests: its reports go to files,
# shown here, and any report fails the stage.
stage_tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_TSAN=ON &&
    cmake --build build-tsan -j"$jobs" || return 1
  # A directory that every user may write to: one test runs tavro as user nobody.
  local reports status=0
  reports=$(mktemp -d /tmp/tavro-tsan.XXXXXX)
  chmod 1777 "$reports"
  TSAN_OPTIONS="log_path=$reports/tsan" run_ctest --test-dir build-tsan -L 'unit|e2e|peers' ||
    status=1
  if compgen -G "$reports/tsan.*" >/dev/null; then
    cat "$reports"/tsan.*
    echo "ThreadSanitizer reported the races above" >>"$logs/$stage.ctest"
    status=1
  fi
  rm -rf "$reports"
  return "$status"
}

stage_fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_FUZZ=ON &&
    cmake --build build-fuzz -j"$jobs" --target config_fuzz placement_fuzz &&
    run_ctest --test-dir build-fuzz -L fuzz
}

# The arm64 build (cmake/aarch64-linux-gnu.cmake) builds only what it runs: tavro, its
# icons (drawn by a program it built, under the emulator) and the unit test programs;
# a unit test program left out of the list fails as not built. It runs them, and one
# hand-off of the real arm64 tavro, under qemu-user; then it builds the arm64 Debian
# package with Debian's cross toolchain and lints it.
arm64_targets=(tavro tavro_icons config_test core_test ui_test splash_panel_test mail_tests
  platform_dos_tests platform_pm_tests mail_e2e_tests)
arm64_hand_off='^MailFlow\.FileHeldOpenBySecondProcessMovesOnlyOnceClosed$'
stage_arm64() {
  cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON &&
    cmake --build build-arm64 -j"$jobs" --target "${arm64_targets[@]}" || return 1
  local status=0
  run_ctest --test-dir build-arm64 -L unit --output-junit unit.xml || status=1
  skip_reasons build-arm64/unit.xml | tee -a "$logs/$stage.ctest"
  run_ctest --test-dir build-arm64 -R "$arm64_hand_off" || status=1
  DEB_BUILD_OPTIONS=nocheck scripts/build-package.sh -a arm64 -Pcross,nocheck -b &&
    lintian --fail-on error,warning build-deb/tavro_*_arm64.deb || status=1
  return "$status"
}

# Each test that a ctest run skipped, with the reason GoogleTest gave, which ctest
# does not show: read from the run's JUnit file, which keeps every test's output.
skip_reasons() {
  awk '/^\[ RUN      \] / { test = $4 }
       /: Skipped$/ { getline reason; print "skipped " test ": " reason }' "$1"
}

summary=()
failed=0
# How a ctest run's output begins: the closing lines of the run before it end there.
next_run='^(Internal ctest changing into directory|Test project )'
for stage in install package build+tests asan tsan fuzz arm64; do
  echo "=== stage $stage"
  if "stage_${stage//+/_and_}"; then
    summary+=("stage $stage: passed")
  else
    summary+=("stage $stage: FAILED")
    failed=1
  fi
  # The closing lines of each ctest run: how many passed, and the names of those
  # that failed.
  if [ -f "$logs/$stage.ctest" ]; then
    while IFS= read -r line; do
      if [ -n "$line" ]; then summary+=("  $line"); fi
    done < <(sed -nE "/tests passed, /,/$next_run/{/$next_run/!p}" "$logs/$stage.ctest")
  fi
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
