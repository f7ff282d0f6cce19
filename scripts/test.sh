#!/usr/bin/env bash
# Builds TAVRO and runs every test; then the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, the unit and end-to-end tests under
# ThreadSanitizer, and each fuzz target for a fixed number of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit

# The real tavro runs as a child of the end-to-end tests: its reports go to files,
# shown here, and any report fails the run.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_TSAN=ON
cmake --build build-tsan -j"$jobs"
# A directory that every user may write to: one test runs tavro as user nobody.
tsan_reports=$(mktemp -d /tmp/tavro-tsan.XXXXXX)
chmod 1777 "$tsan_reports"
export TSAN_OPTIONS="log_path=$tsan_reports/tsan"
tsan_status=0
ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L 'unit|e2e|peers' || tsan_status=$?
unset TSAN_OPTIONS
if compgen -G "$tsan_reports/tsan.*" > /dev/null; then
  cat "$tsan_reports"/tsan.*
  tsan_status=1
fi
rm -rf "$tsan_reports"
[ "$tsan_status" -eq 0 ]

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_FUZZ=ON
cmake --build build-fuzz -j"$jobs" --target config_fuzz placement_fuzz
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -L fuzz
