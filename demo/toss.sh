#!/bin/sh
# Demo mail processor: takes every bundle and packet out of the holding area, as a
# real tosser would, and notes what it took in toss.log.
mkdir -p tossed
for f in hold/*; do
  [ -f "$f" ] || continue
  echo "$(date '+%d %b %H:%M:%S') tossed $(basename "$f") ($(wc -c < "$f") bytes)" >> toss.log
  mv "$f" tossed/
done
sleep 2
