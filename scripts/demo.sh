#!/usr/bin/env bash
# Builds TAVRO and runs it on a ready demo configuration in build/demo, with a
# simulated mailer that keeps receiving mail. Shows the window when an X display is
# available, and the activity lines on this terminal otherwise. Ends with Ctrl+C (or
# by closing the window).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

scripts/build-tavro.sh tavro

demo=build/demo
mkdir -p "$demo/inbound/protected" "$demo/inbound/unprotected" "$demo/hold"
cp demo/JOV.CFG demo/toss.sh demo/mailer.sh "$demo/"
chmod +x "$demo/toss.sh" "$demo/mailer.sh"
cd "$demo"

./mailer.sh &
mailer=$!
trap 'kill "$mailer" 2>/dev/null || true' EXIT

status=0
../tavro || status=$?
echo "TAVRO ended with status $status; the processor's record is in $demo/toss.log"
