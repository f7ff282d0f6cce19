#!/usr/bin/env bash
# Runs a command as a systemd system unit would confine it, read from the unit file
# itself: a mount namespace of its own whose file systems are all read-only
# (ProtectSystem=strict) but for /dev, /proc and /sys, the unit's ReadWritePaths=
# and an empty /tmp and /var/tmp (PrivateTmp=); no network (PrivateNetwork=); its
# User= and Group=, CapabilityBoundingSet= (none), NoNewPrivileges=, UMask= and
# WorkingDirectory=. The command is the unit's ExecStart= unless one is given.
# The real system is never written: each TARGET=SOURCE puts the file or directory
# SOURCE in place of TARGET (which must exist), and every writable path must lie in
# such a TARGET. A sanitizer's log directory (log_path in *SAN_OPTIONS) stays
# writable, so that its reports are kept.
# Not emulated: what only hides or forbids more (ProtectHome=, PrivateDevices=, the
# system call filter ...), and StateDirectory=, which nothing here uses.
# Needs root and util-linux (unshare, mount, setpriv).
# Usage: run_confined.sh UNIT-FILE INSTANCE [TARGET=SOURCE ...] [-- COMMAND [ARG ...]]
#   INSTANCE: what %I stands for, e.g. var/spool/ftn
set -euo pipefail

unit=$1 instance=$2
shift 2

fail() {
  echo "run_confined.sh: $*" >&2
  exit 1
}

# The values of the unit's KEY= lines, %I replaced, one a line.
setting() {
  sed -n "s/^$1=//p" "$unit" | sed "s|%I|$instance|g"
}

if [ -z "${RUN_CONFINED_INSIDE:-}" ]; then
  network=()
  [ "$(setting PrivateNetwork)" = yes ] && network=(--net)
  RUN_CONFINED_INSIDE=1 exec unshare --mount --propagation private "${network[@]}" \
    "$0" "$unit" "$instance" "$@"
fi
unset RUN_CONFINED_INSIDE

[ "$(setting ProtectSystem)" = strict ] || fail "$unit: only ProtectSystem=strict is emulated"

maps=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  maps+=("$1")
  shift
done
[ $# -gt 0 ] && shift
command=("$@")
if [ ${#command[@]} -eq 0 ]; then
  read -r -a command <<<"$(setting ExecStart)"
fi

for map in "${maps[@]}"; do
  mount --bind "${map#*=}" "${map%%=*}"
done

# Read before /tmp is covered: the unit file may lie there, as may a build tree.
user=$(setting User)
group=$(setting Group)
group=${group:-$(id -gn "$user")}
umask_value=$(setting UMask | grep . || echo 0022)
workdir=$(setting WorkingDirectory | grep . || echo /)
private_tmp=$(setting PrivateTmp)
privileges=(--inh-caps=-all)
[ "$(setting NoNewPrivileges)" = yes ] && privileges+=(--no-new-privs)
grep -qx 'CapabilityBoundingSet=' "$unit" && privileges+=(--bounding-set=-all)

# Opened before /tmp is covered, and put back into the new one at the same place:
# the sanitizers' log directories, and the program itself where it lies in a build
# tree under /tmp (an installed one lies in /usr).
keep=()
for options in "${ASAN_OPTIONS:-}" "${TSAN_OPTIONS:-}" "${UBSAN_OPTIONS:-}"; do
  log_path=$(sed -n 's/.*log_path=\([^:]*\).*/\1/p' <<<"$options")
  [ -n "$log_path" ] || continue
  exec {fd}<"$(dirname "$log_path")"
  keep+=("$fd:$(dirname "$log_path")")
done
program=$(command -v "${command[0]}" || echo "${command[0]}")
case $program in
  /tmp/* | /var/tmp/*)
    exec {fd}<"$program"
    keep+=("$fd:$program")
    ;;
esac

# Every mount read-only, deepest last, but for the API file systems.
while read -r mount_point; do
  mount_point=$(printf '%b' "$mount_point")
  case $mount_point in /dev | /dev/* | /proc | /proc/* | /sys | /sys/*) continue ;; esac
  mount -o remount,bind,ro "$mount_point"
done < <(awk '{ print $5 }' /proc/self/mountinfo)

# ReadWritePaths= may list several paths on a line; "-" before one: it may be missing.
for path in $(setting ReadWritePaths); do
  path=${path#-}
  mapped=
  for map in "${maps[@]}"; do
    case $path/ in "${map%%=*}"/*) mapped=yes ;; esac
  done
  [ -n "$mapped" ] || fail "ReadWritePaths=$path lies in nothing the caller put in place"
  mount --bind "$path" "$path"
  mount -o remount,bind,rw "$path"
done

if [ "$private_tmp" = yes ]; then
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  mount -t tmpfs -o mode=1777 tmpfs /var/tmp
fi
for entry in "${keep[@]}"; do
  place=${entry#*:}
  if [ -d "/proc/self/fd/${entry%%:*}" ]; then
    mkdir -p "$place"
    mount --no-canonicalize --bind "/proc/self/fd/${entry%%:*}" "$place"
    mount -o remount,bind,rw "$place"
  else
    mkdir -p "$(dirname "$place")"
    [ -e "$place" ] || : >"$place"
    mount --no-canonicalize --bind "/proc/self/fd/${entry%%:*}" "$place"
  fi
  fd=${entry%%:*}
  exec {fd}<&-
done

umask "$umask_value"
cd "$workdir"
# The environment systemd gives a unit's process, and the sanitizers' options.
environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  "HOME=$(getent passwd "$user" | cut -d: -f6)" "USER=$user" "LOGNAME=$user"
  "SHELL=$(getent passwd "$user" | cut -d: -f7)")
for name in ASAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!name:-}" ] && environment+=("$name=${!name}")
done
exec env -i "${environment[@]}" setpriv --reuid="$user" --regid="$group" --init-groups \
  "${privileges[@]}" -- "${command[@]}"
