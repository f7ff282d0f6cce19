#!/usr/bin/env bash
# Installs the Debian packages TAVRO needs to build, test and run, when they are
# missing. Runs apt-get as root (or through sudo), non-interactively.
# Usage: scripts/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev googletest
  libx11-dev libxft-dev libfontconfig1-dev fonts-dejavu-core fonts-urw-base35
  xvfb openbox xterm
  zlib1g-dev dpkg-dev file groff-base mandoc man-db desktop-file-utils systemd libsystemd-dev lintian
  binkd crashmail zip unzip
  clang libclang-rt-14-dev
  xfsprogs util-linux strace
  "$@"
)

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
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
