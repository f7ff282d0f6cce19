#!/bin/sh
# TAVRO's mail processor for this node: notes what it hands to crashmail (name, size
# and checksum, in toss.log) and tosses everything in the holding directory.
cd "$(dirname "$0")" || exit 1
for f in hold/*; do
  [ -f "$f" ] && echo "$(sha256sum "$f" | cut -d' ' -f1) $(wc -c < "$f") ${f#hold/}" >> toss.log
done
exec crashmail SETTINGS "$PWD/crashmail.prefs" TOSS
