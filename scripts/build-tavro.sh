#!/usr/bin/env bash
# Builds the given targets in build/ for the demo and the screenshot, saying so
# first and showing the build's progress: a first build takes minutes. A build/
# configured here for the first time leaves out the tests, which need GoogleTest;
# scripts/test.sh turns them on.
# Usage: scripts/build-tavro.sh target ...
set -euo pipefail
cd "$(dirname "$0")/.."

options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -f build/CMakeCache.txt ] || options+=(-DBUILD_TESTING=OFF)
echo "Building TAVRO in build/: a first build takes about a minute and a half on an idle"
echo "two-core machine, longer on a busy one; later ones build only what changed."
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target "$@"
