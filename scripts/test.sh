#!/usr/bin/env bash
# Builds the Debian package and runs its autopkgtest against it installed; builds
# TAVRO and runs every test (the package tests inspect that package); then the unit
# tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, the unit and
# end-to-end tests under ThreadSanitizer, and each fuzz target for a fixed number of
# inputs. Every stage runs even when one before it failed; the output ends with each
# stage's result and the closing lines of its ctest run, and the exit status is 1 when
# any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
logs=$(mktemp -d /tmp/tavro-test.XXXXXX)
trap 'rm -rf "$logs"' EXIT

# Runs ctest with the given arguments, keeping its output for the summary.
run_ctest() {
  ctest --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$logs/$stage.ctest"
  return "${PIPESTATUS[0]}"
}

stage_install() {
  scripts/install-deps.sh --test
}

# The source and binary package, built once as the README builds it (with its unit
# tests); its autopkgtest installs it on this machine, as if for the first time, and
# runs as an unprivileged user.
stage_package() {
  scripts/build-package.sh -F || return 1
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

summary=()
failed=0
for stage in install package build+tests asan tsan fuzz; do
  echo "=== stage $stage"
  if "stage_${stage//+/_and_}"; then
    summary+=("stage $stage: passed")
  else
    summary+=("stage $stage: FAILED")
    failed=1
  fi
  # ctest's closing lines: how many passed, and the names of those that failed.
  if [ -f "$logs/$stage.ctest" ]; then
    while IFS= read -r line; do
      if [ -n "$line" ]; then summary+=("  $line"); fi
    done < <(sed -n '/tests passed, /,$p' "$logs/$stage.ctest")
  fi
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
