#!/usr/bin/env bash
# scripts/build-package.sh with a stand-in for dpkg-buildpackage that writes what a
# build writes beside the source copy: a build for one architecture keeps the package
# of another, and replaces the earlier one of its own.
#   build_package_test.sh WORK-DIR
set -euo pipefail
# shellcheck source=tests/scripts/scratch_copy.sh
. "$(dirname "${BASH_SOURCE[0]}")/scratch_copy.sh"
scratch_copy "$1" build-package.sh
stand_in dpkg-buildpackage <<'SH'
#!/bin/sh
arch=$(dpkg --print-architecture)
while [ $# -gt 0 ]; do
  case $1 in -a) arch=$2 && shift ;; -a*) arch=${1#-a} ;; esac
  shift
done
version=$(cat VERSION)
for f in "tavro_${version}_$arch.deb" "tavro_${version}_$arch.buildinfo" "tavro_${version}_$arch.changes"; do
  echo "$version $arch" >"../$f"
done
SH

host=$(dpkg --print-architecture) other=arm64
[ "$host" != arm64 ] || other=amd64
cd "$tree"
build() {
  echo "$1" >VERSION
  shift
  scripts/build-package.sh "$@" >/dev/null
}
# The packages in build-deb/, and those expected there, in one sorted line.
packages() {
  (cd build-deb && printf '%s\n' tavro_*.deb | sort | xargs)
}
expect() {
  [ "$(packages)" = "$(printf '%s\n' "$@" | sort | xargs)" ] ||
    { echo "build-deb/ holds $(packages), not $*" >&2 && exit 1; }
}

build 1.0 -b
build 1.0 -a "$other" -b
expect "tavro_1.0_$host.deb" "tavro_1.0_$other.deb"
build 1.1 -b
expect "tavro_1.1_$host.deb" "tavro_1.0_$other.deb"
echo "kept: $(packages)"
