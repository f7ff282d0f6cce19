#!/bin/sh
# Runs a command with the directory DIR in place of /run/systemd/journal, where
# libsystemd looks for the journal's socket: in a user and mount namespace of its own,
# so that nothing outside it changes. Where /run/systemd/journal is missing, an empty
# tmpfs first covers the nearest directory above it that exists.
# Usage: in_journal_namespace.sh DIR COMMAND [ARG ...]
set -eu
if [ -z "${IN_JOURNAL_NAMESPACE:-}" ]; then
  IN_JOURNAL_NAMESPACE=1 exec unshare --user --map-root-user --mount "$0" "$@"
fi
unset IN_JOURNAL_NAMESPACE
dir=$1
shift
target=/run/systemd/journal
if [ ! -d $target ]; then
  above=/run/systemd
  [ -d $above ] || above=/run
  mount -t tmpfs -o mode=0755 tmpfs $above
  mkdir -p $target
fi
mount --bind "$dir" $target
exec "$@"
