#!/usr/bin/env bash
# Builds the given targets in build/ for the demo and the screenshot, saying so
# first (and how long it takes when it starts from scratch) and showing the build's
# progress. A build/ configured here for the first time leaves out the tests, which
# need GoogleTest; scripts/test.sh turns them on.
# Usage: scripts/build-tavro.sh target ...
set -euo pipefail
cd "$(dirname "$0")/.."

options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -f build/CMakeCache.txt ] || options+=(-DBUILD_TESTING=OFF)
# The program itself is most of the work: once it is there, only what changed is built.
if [ -x build/tavro ]; then
  echo "Building TAVRO in build/: only what changed since the last build."
else
  echo "Building TAVRO in build/ from scratch: about a minute and a half on an idle"
  echo "two-core machine, longer on a busy one; later builds take only what changed."
fi
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target "$@"
