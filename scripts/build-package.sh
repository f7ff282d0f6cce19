#!/usr/bin/env bash
# Builds the Debian package from a copy of this source in build-deb/tavro, so that
# the checkout stays as it is; dpkg-buildpackage writes the package beside the copy,
# into build-deb/. The options go to dpkg-buildpackage (default -b: the binary
# package alone; -F adds the source package).
# A build replaces what an earlier build left for the same architecture (and the
# source package, when it builds one); another architecture's package stays, so the
# amd64 and arm64 packages can be built in either order.
# Usage: scripts/build-package.sh [dpkg-buildpackage option ...]
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -gt 0 ] || set -- -b
arch=$(dpkg --print-architecture) source=false
for ((i = 1; i <= $#; i++)); do
  case ${!i} in
    -a | --host-arch) next=$((i + 1)) && arch=${!next} ;;
    --host-arch=*) arch=${!i#--host-arch=} ;;
    -a*) arch=${!i#-a} ;;
    -F | -S | -G | -g | --build=*source* | --build=full) source=true ;;
  esac
done

out=build-deb
rm -rf "$out/tavro"
rm -f "$out"/tavro_*_"$arch".* "$out"/tavro-dbgsym_*_"$arch".*
if $source; then rm -f "$out"/tavro_*.dsc "$out"/tavro_*.tar.*; fi
mkdir -p "$out/tavro"
tar -c --exclude-vcs --exclude='./build*' . | tar -x -C "$out/tavro"
cd "$out/tavro"
DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc "$@"
