#!/usr/bin/env bash
# scripts/build-tavro.sh with a stand-in for cmake that builds build/tavro: it tells
# how long a build from scratch takes only when it builds from scratch.
#   build_tavro_test.sh WORK-DIR
set -euo pipefail
# shellcheck source=tests/scripts/scratch_copy.sh
. "$(dirname "${BASH_SOURCE[0]}")/scratch_copy.sh"
scratch_copy "$1" build-tavro.sh
stand_in cmake <<'SH'
#!/bin/sh
mkdir -p build && touch build/CMakeCache.txt
[ "$1" != --build ] || { touch build/tavro && chmod +x build/tavro; }
SH
cd "$tree"

says_how_long() {
  local out
  out=$(scripts/build-tavro.sh tavro)
  grep -q 'a minute and a half' <<<"$out"
}
says_how_long || { echo "a build from scratch does not say how long it takes" >&2 && exit 1; }
! says_how_long || { echo "a build of what changed says how long a first one takes" >&2 && exit 1; }
rm build/tavro
says_how_long || { echo "a build without build/tavro does not say how long it takes" >&2 && exit 1; }
echo "the time of a build from scratch is told only then"
