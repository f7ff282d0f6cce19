#!/bin/sh
# Fills the outbound of node 2:5000/2 with made-up mail for 2:5000/1, written with
# crashwrite: a crash netmail packet, a small zipped echomail bundle and a large one
# whose text does not compress, so that it takes a while through a rate-limited link;
# a packet with the wrong packet password, 0000bad1.pkt, which the tosser refuses; and
# a file echo's attachment, clip2.mov, which TAVRO's name rule takes as mail. A copy
# of each bundle and the attachment, and the text of every message, stay in
# <node dir>/made.
# Usage: make_outbound.sh <node dir> <messages in the large bundle>
set -eu
node=$1
count=$2
made=$node/made
mkdir -p "$made/text" "$made/packets" "$node/outbound"

# write <subject> [area]: one message of random text, in a packet of its own in the
# current directory; netmail to the sysop without an area, echomail to all in one.
# The packet password is $password, or the right one.
write() {
  head -c 9000 /dev/urandom | base64 -w 72 > "$made/text/$1.txt"
  if [ $# -ge 2 ]; then
    set -- "$1" All AREA "$2"
  else
    set -- "$1" Sysop
  fi
  subject=$1
  to=$2
  shift 2
  crashwrite DIR . FROMNAME "Link Sysop" FROMADDR 2:5000/2 TONAME "$to" TOADDR 2:5000/1 \
    SUBJECT "$subject" "$@" ORIGIN "TAVRO example link" TEXT "$made/text/$subject.txt" \
    PKTFROMADDR 2:5000/2 PKTTOADDR 2:5000/1 PASSWORD "${password:-secret}" > /dev/null
}

# crashwrite numbers the packets it writes into one directory, and the message ids
# with them: all go into one directory, so that no two messages share an id.
cd "$made/packets"
write "Netmail to the node"
netmail=$(ls)
for i in 1 2; do write "Small bundle $i" TAVRO.TEST; done
small=$(ls | grep -v -x "$netmail")
i=1
while [ "$i" -le "$count" ]; do
  write "Large bundle $i" TAVRO.TEST
  i=$((i + 1))
done
mv "$netmail" "$node/outbound/13880001.cut"
# shellcheck disable=SC2086 # packet names have no blanks
zip -q -j "$made/0000fff1.mo0" $small && rm $small
zip -q -j "$made/0000fff1.tu0" ./*.pkt
head -c 3000 /dev/urandom > "$made/clip2.mov"
mkdir "$made/refused"
cd "$made/refused"
password=wrong write "Wrong password" TAVRO.TEST
mv ./*.pkt "$made/0000bad1.pkt"
cp "$made/0000fff1.mo0" "$made/0000fff1.tu0" "$made/clip2.mov" "$made/0000bad1.pkt" \
  "$node/outbound/"

# Sent in this order; "^" has binkd delete each file once it has been sent.
printf '^%s\n' "$node/outbound/clip2.mov" "$node/outbound/0000bad1.pkt" \
  "$node/outbound/0000fff1.mo0" "$node/outbound/0000fff1.tu0" > "$node/outbound/13880001.flo"
