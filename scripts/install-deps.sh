#!/usr/bin/env bash
# Installs the Debian packages TAVRO needs to build and run, when they are missing;
# with --package also those that building its Debian package needs (debian/control's
# Build-Depends), with --cross those and the arm64 cross build's, with --test all of
# those and what only the tests need. Runs apt-get as
# root (or through sudo), non-interactively.
# Usage: scripts/install-deps.sh [--package | --cross | --test] [extra-package ...]
set -euo pipefail

# Building the program and running it (xterm gives the mail processor a window, the
# URW fonts match the window's Helvetica).
packages=(
  build-essential cmake pkg-config
  libx11-dev libxft-dev libfontconfig1-dev zlib1g-dev libsystemd-dev
  fonts-dejavu-core fonts-urw-base35 xterm
)
# The Debian package: its build tools, and GoogleTest for the unit tests it runs.
package_packages=(
  dpkg-dev debhelper
  libgtest-dev googletest
)
# The tests: an X server and window manager for the window tests, the package's
# checks and its autopkgtest, the peers node, the power-cut image, the trace of a
# hand-off, the sanitizer and fuzzing builds, and the benchmarks' peers (inotifywait,
# xclock).
test_packages=(
  xvfb openbox
  groff-base mandoc man-db desktop-file-utils file lintian autopkgtest systemd
  binkd crashmail zip unzip
  xfsprogs util-linux strace python3
  clang libclang-rt-14-dev
  inotify-tools x11-apps
)
# The arm64 cross build and its tests under qemu-user: Debian's cross toolchain, the
# arm64 libraries through multiarch (what the tests run needs libstdc++6 too).
cross_packages=(
  crossbuild-essential-arm64 qemu-user
  libc6:arm64 libstdc++6:arm64
  libx11-dev:arm64 libxft-dev:arm64 libfontconfig-dev:arm64 zlib1g-dev:arm64
  libsystemd-dev:arm64 libgtest-dev:arm64
)
case ${1:-} in
  --package)
    shift
    packages+=("${package_packages[@]}")
    ;;
  --cross)
    shift
    packages+=("${package_packages[@]}" "${cross_packages[@]}")
    ;;
  --test)
    shift
    packages+=("${package_packages[@]}" "${test_packages[@]}" "${cross_packages[@]}")
    ;;
esac
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${as_root[@]}" dpkg --add-architecture arm64
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
