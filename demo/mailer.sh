#!/bin/sh
# Demo mailer: every few seconds receives a bundle or a packet into one of the
# inbound directories, slowly, the way a modem or TCP session would: the file stays
# open until the last byte has arrived. Files with other names arrive too; TAVRO
# leaves those alone.
n=0
days="MO TU WE TH FR SA SU"
while :; do
  n=$((n + 1))
  set -- $days
  shift $((n % 7))
  case $((n % 4)) in
    0) name=$(printf '%08X.PKT' "$n"); dir=inbound/unprotected ;;
    1) name=$(printf '0000%04X.%s%d' "$n" "$1" $((n % 10))); dir=inbound/protected ;;
    2) name=$(printf 'FILE%04d.TIC' "$n"); dir=inbound/protected ;;
    *) name=$(printf '0000%04X.%s%d' "$n" "$1" $((n % 10))); dir=inbound/unprotected ;;
  esac
  {
    for chunk in 1 2 3 4 5; do
      head -c 4096 /dev/urandom
      sleep 1
    done
  } > "$dir/$name"
  sleep 3
done
