#!/usr/bin/env bash
# Builds the Debian package from a copy of this source in build-deb/tavro, so that
# the checkout stays as it is; dpkg-buildpackage writes the package beside the copy,
# into build-deb/. The options go to dpkg-buildpackage (default -b: the binary
# package alone; -F adds the source package).
# Usage: scripts/build-package.sh [dpkg-buildpackage option ...]
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -gt 0 ] || set -- -b
out=build-deb
rm -rf "$out" && mkdir -p "$out/tavro"
tar -c --exclude-vcs --exclude='./build*' . | tar -x -C "$out/tavro"
cd "$out/tavro"
DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc "$@"
