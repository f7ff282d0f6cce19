#!/usr/bin/env bash
# Checks of the Debian package, one per call:
#   package_check.sh CHECK ROOT PACKAGE-DIR VERSION
# PACKAGE-DIR holds what scripts/build-package.sh built (the binary package, and the
# source package when it was built with -F). "unpack" unpacks the binary package into
# ROOT and checks its fields and files; every other check works on what ROOT holds.
set -euo pipefail
check=$1 root=$2 packages=$3 version=$4
work=$(dirname "$root")
deb=$packages/tavro_${version}_$(dpkg --print-architecture).deb

fail() {
  echo "$*" >&2
  exit 1
}

# A build tree where no package was built has nothing to inspect: each check says so
# and is skipped (status 77), rather than failed.
skip() {
  echo "skipped: $*"
  exit 77
}
[ -f "$deb" ] || skip "no $deb: build it with scripts/build-package.sh"

# Where the package's private libraries go: Debian's multiarch library directory.
libdir() {
  echo "lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
}

expected_files() {
  cat <<LIST
./usr/bin/tavro
./usr/$(libdir)/tavro/tavro-x11.so
./usr/lib/systemd/catalog/tavro.catalog
./usr/lib/systemd/system/tavro@.service
./usr/lib/systemd/user/tavro.service
./usr/share/applications/tavro.desktop
./usr/share/doc/tavro/README.md.gz
./usr/share/doc/tavro/changelog.gz
./usr/share/doc/tavro/copyright
./usr/share/doc/tavro/doc/screenshot.png
./usr/share/doc/tavro/examples/JOV.CFG
./usr/share/doc/tavro/examples/README
./usr/share/doc/tavro/examples/binkd.inc
./usr/share/doc/tavro/examples/crashmail.prefs
./usr/share/doc/tavro/examples/toss.sh
./usr/share/icons/hicolor/32x32/apps/tavro.png
./usr/share/icons/hicolor/64x64/apps/tavro.png
./usr/share/lintian/overrides/tavro
./usr/share/man/man1/tavro.1.gz
LIST
}

field() {
  dpkg-deb -f "$deb" "$1"
}

unpack() {
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"

  [ "$(field Package)" = tavro ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
  [ "$(field Section)" = net ] || fail "Section: $(field Section)"
  [ -n "$(field Maintainer)" ] || fail "no Maintainer"
  [ -n "$(field Description)" ] || fail "no Description"
  field Depends | grep -q 'libc6' || fail "Depends lacks the shared libraries: $(field Depends)"
  field Depends | grep -q 'libx11-6' || fail "Depends lacks libx11-6: $(field Depends)"
  field Depends | grep -q 'libsystemd0' || fail "Depends lacks libsystemd0: $(field Depends)"
  field Recommends | grep -qw xterm || fail "Recommends: $(field Recommends)"

  diff <(expected_files | sort) <(cd "$root" && find . -type f | sort) || fail "unexpected file list"
  [ -x "$root/usr/bin/tavro" ] || fail "tavro is not executable"
  [ -x "$root/usr/share/doc/tavro/examples/toss.sh" ] || fail "toss.sh is not executable"
  for size in 32 64; do
    file -b "$root/usr/share/icons/hicolor/${size}x$size/apps/tavro.png" |
      grep -q "PNG image data, $size x $size" || fail "the ${size}x$size icon is no such PNG"
  done
  local unit=$root/usr/lib/systemd/system/tavro@.service
  grep -qx 'ExecStart=/usr/bin/tavro' "$unit" || fail "the system unit does not start /usr/bin/tavro"
  grep -qx 'ExecStartPre=/usr/bin/tavro --check' "$unit" || fail "the system unit checks no JOV.CFG"
  for u in "$unit" "$root/usr/lib/systemd/user/tavro.service"; do
    grep -qx 'Type=notify' "$u" || fail "$u is not Type=notify"
    grep -q '^WatchdogSec=' "$u" || fail "$u has no watchdog"
  done
}

# The MIT licence by its Debian name, Expat, in the copyright format, with the text of
# LICENSE (after its copyright line): indented by a blank, an empty line as " .".
CopyrightNamesTheExpatLicenceWithItsText() {
  local copyright=$root/usr/share/doc/tavro/copyright src
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$copyright" || fail "copyright is not in the copyright format: $(head -1 "$copyright")"
  [ "$(grep '^License:' "$copyright")" = 'License: Expat' ] ||
    fail "copyright names: $(grep '^License:' "$copyright")"
  grep -qx 'Copyright: 2026 The TAVRO developers' "$copyright" ||
    fail "copyright names: $(grep '^Copyright:' "$copyright")"
  diff <(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2) \
    <(sed '1,/^Copyright /d' "$src/LICENSE" | sed -e '1{/^$/d;}' -e 's/^$/./' -e 's/^/ /') ||
    fail "the licence's text in copyright differs from LICENSE"
}

# lintian's errors and warnings are faults; its information and pedantic notes are
# shown, not counted.
lintian_passes() {
  local out
  out=$(lintian --fail-on error,warning --info --display-info --tag-display-limit 0 "$1" 2>&1) ||
    fail "$out"
  echo "$out"
}

PackagePassesLintian() {
  lintian_passes "$deb"
}

SourcePackagePassesLintian() {
  local dsc=$packages/tavro_$version.dsc
  [ -f "$dsc" ] || skip "no $dsc: build it with scripts/build-package.sh -F"
  lintian_passes "$dsc"
}

# At least as well confined as Debian's binkd unit, which systemd rates 1.8.
SystemUnitIsConfinedAsWellAsBinkd() {
  local out
  out=$(systemd-analyze security --offline=true --threshold=18 \
    "$root/usr/lib/systemd/system/tavro@.service" 2>&1) || fail "$out"
  grep 'Overall exposure level' <<<"$out"
}

# Anything groff or mandoc's stricter lint says about the page is a fault.
ManualPageFormatsWithoutWarnings() {
  local page=$work/tavro.1 out
  gzip -dc "$root/usr/share/man/man1/tavro.1.gz" >"$page"
  out=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$out" ] || fail "$out"
  out=$(mandoc -Tlint -W style "$page" 2>&1) || fail "$out"
  [ -z "$out" ] || fail "$out"
  grep -q "^\.TH TAVRO 1 .*tavro $version" "$page" ||
    fail "the page does not name version $version"
}

# systemd-analyze resolves the units' dependencies (multi-user.target, ...) and the
# program's path in a root: the unpacked package beside this machine's own units.
UnitsPassSystemdVerify() {
  local vroot=$work/verify-root
  rm -rf "$vroot"
  cp -a "$root" "$vroot"
  cp -an /usr/lib/systemd/system/. "$vroot/usr/lib/systemd/system/"
  cp -an /usr/lib/systemd/user/. "$vroot/usr/lib/systemd/user/"
  local out
  # The units' Documentation= is looked up with man(1), in the package's own pages.
  export MANPATH=$root/usr/share/man
  out=$(systemd-analyze verify --root="$vroot" tavro@var-spool-ftn.service 2>&1) || fail "$out"
  [ -z "$out" ] || fail "$out"
  # A user manager takes no --root: its unit is verified from a copy that starts the
  # unpacked program, with a runtime directory of its own.
  local user_units=$work/user-units
  mkdir -p "$user_units" "$work/runtime" && chmod 700 "$work/runtime"
  sed "s|^ExecStart=/usr/bin/tavro$|ExecStart=$root/usr/bin/tavro|" \
    "$root/usr/lib/systemd/user/tavro.service" >"$user_units/tavro.service"
  out=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify "$user_units/tavro.service" 2>&1) ||
    fail "$out"
  [ -z "$out" ] || fail "$out"
}

DesktopEntryPassesValidation() {
  local out
  out=$(desktop-file-validate "$root/usr/share/applications/tavro.desktop" 2>&1) || fail "$out"
  [ -z "$out" ] || fail "$out"
  grep -qx 'Icon=tavro' "$root/usr/share/applications/tavro.desktop" || fail "no Icon=tavro"
}

BinaryAnswersVersionAndHelp() {
  local dir=$work/answers
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
  [ "$(env -u DISPLAY "$root/usr/bin/tavro" --version)" = "tavro $version" ] ||
    fail "--version: $(env -u DISPLAY "$root/usr/bin/tavro" --version)"
  env -u DISPLAY "$root/usr/bin/tavro" --help | grep -q '^Usage: tavro' || fail "--help gives no usage"
  # Neither starts the monitor: no configuration is looked for, no placement written.
  [ -z "$(ls -A)" ] || fail "files left behind: $(ls -A)"
}

# A short run as a service would make it: no display, a bundle waiting in the
# inbound directory, SIGTERM once the processor has run.
BinaryMovesMailWithoutADisplay() {
  local dir=$work/node
  rm -rf "$dir" && mkdir -p "$dir/in" "$dir/hold" && cd "$dir"
  printf '#!/bin/sh\nls hold > tossed.txt\n' >toss.sh
  chmod +x toss.sh
  printf 'Inbound in\nHold hold\nMailProc ./toss.sh\nNoAlarm\n' >JOV.CFG
  echo bundle >in/0000ABCD.MO0
  env -u DISPLAY "$root/usr/bin/tavro" >stdout.log 2>stderr.log &
  local pid=$!
  for _ in $(seq 120); do
    grep -q './toss.sh ended$' stdout.log && break
    sleep 0.5
  done
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  cat stdout.log
  [ "$status" -eq 0 ] || fail "exit status $status; stderr: $(cat stderr.log)"
  grep -q 'Moved in/0000ABCD.MO0$' stdout.log || fail "no Moved line"
  grep -q './toss.sh ended$' stdout.log || fail "the processor did not run"
  [ "$(cat tossed.txt)" = 0000ABCD.MO0 ] || fail "the processor found: $(cat tossed.txt)"
  [ ! -e in/0000ABCD.MO0 ] || fail "the bundle is still in the inbound directory"
}

# With a display, the installed program loads its display module from the package's
# place for it, found relative to the program.
BinaryLoadsItsDisplayModule() {
  local dir=$work/display-node
  rm -rf "$dir" && mkdir -p "$dir/in" "$dir/hold" && cd "$dir"
  printf 'Inbound in\nHold hold\nMailProc /bin/true\nNoAlarm\n' >JOV.CFG
  # Xvfb writes its display's number once it takes clients.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>display.txt 2>xvfb.log &
  local xvfb=$! display=
  for _ in $(seq 120); do
    display=$(cat display.txt)
    [ -n "$display" ] && break
    sleep 0.5
  done
  [ -n "$display" ] || fail "Xvfb did not start: $(cat xvfb.log)"
  DISPLAY=:$display "$root/usr/bin/tavro" >stdout.log 2>stderr.log &
  local pid=$!
  for _ in $(seq 120); do
    grep -q ' Ready$' stdout.log && break
    sleep 0.5
  done
  local maps
  maps=$(cat "/proc/$pid/maps" 2>/dev/null || true)
  kill -TERM "$pid"
  wait "$pid" || true
  kill -TERM "$xvfb"
  wait "$xvfb" || true
  [ ! -s stderr.log ] || fail "stderr: $(cat stderr.log)"
  grep -q "$root/usr/$(libdir)/tavro/tavro-x11.so" <<<"$maps" ||
    fail "the module from the package is not loaded: $(grep -c . <<<"$maps") mappings"
}

# The README's Install section builds the package with the script that built the one
# inspected here, and installs it by a name that matches that package alone.
ReadmeInstallsThePackageTheTestsInspect() {
  local src install
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  install=$(sed -n '/^## Install$/,/^## /p' "$src/README.md")
  grep -qx 'scripts/build-package.sh' <<<"$install" || fail "the Install section builds no package"
  local line pattern
  line=$(grep '^apt install ' <<<"$install") || fail "the Install section installs no package"
  pattern=${line#apt install }
  # The name as the shell would expand it in the source directory, where the script
  # leaves the package.
  local matches
  matches=$(cd "$src" && compgen -G "$pattern") || fail "$pattern matches nothing in $src"
  [ "$(wc -l <<<"$matches")" -eq 1 ] || fail "$pattern matches more than the package: $matches"
  [ "$src/${matches#./}" -ef "$deb" ] || fail "$pattern is $matches, not $deb"
}

"$check"
