# shellcheck shell=bash
# Sourced by the build scripts' tests: a scratch tree holding a copy of one script,
# and stand-ins for the programs it runs, first in PATH.

# scratch_copy WORK-DIR SCRIPT: WORK-DIR/tree/scripts/SCRIPT; sets $work and $tree.
scratch_copy() {
  local src
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  work=$1 tree=$1/tree
  rm -rf "$work" && mkdir -p "$tree/scripts" "$work/bin"
  cp "$src/scripts/$2" "$tree/scripts/"
  export PATH=$work/bin:$PATH
}

# stand_in NAME: a program of that name, its script read from standard input.
stand_in() {
  cat >"$work/bin/$1" && chmod +x "$work/bin/$1"
}
