#!/bin/sh
# TAVRO's mail processor for this node: sets aside what is no bundle or packet, notes
# what it hands to crashmail (name, size and checksum, in toss.log) and tosses
# everything else in the holding directory. It runs as TAVRO's unit runs it, in
# /var/spool/ftn and able to write nowhere else.
cd "$(dirname "$0")" || exit 1

# TAVRO takes every name whose extension begins with a weekday's two letters as mail,
# so a file echo's attachment received into the same inbound (clip2.mov,
# notes2.summer.txt) lands in hold/ too, while its .tic stays in the inbound. Bundles
# and packets are named by eight hex digits: anything else goes to fileecho/, which
# the file-echo processor is told to look in for the files its .tic files name.
# A bundle or packet that crashmail refused (a wrong password, no known archive) it
# renames to NAME.bad and leaves in hold/, where the sysop looks for it; it stays
# there and is not handed to crashmail again.
h='[0-9a-f]'
bundle_or_packet() {
  name=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]')
  # shellcheck disable=SC2254 # $h is a pattern
  case $name in
    $h$h$h$h$h$h$h$h.pkt) return 0 ;;
    $h$h$h$h$h$h$h$h.??[0-9a-z])
      ext=${name#*.}
      case ${ext%?} in mo | tu | we | th | fr | sa | su) return 0 ;; esac
      ;;
  esac
  return 1
}
refused() {
  case $1 in *.[bB][aA][dD]) bundle_or_packet "${1%.???}" ;; *) return 1 ;; esac
}
for f in hold/*; do
  [ -f "$f" ] && ! bundle_or_packet "${f#hold/}" && ! refused "${f#hold/}" &&
    mkdir -p fileecho && mv "$f" fileecho/
done

for f in hold/*; do
  [ -f "$f" ] && ! refused "${f#hold/}" &&
    echo "$(sha256sum "$f" | cut -d' ' -f1) $(wc -c < "$f") ${f#hold/}" >> toss.log
done
exec crashmail SETTINGS "$PWD/crashmail.prefs" TOSS
