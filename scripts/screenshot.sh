#!/usr/bin/env bash
# Takes the README's screenshot, doc/screenshot.png: TAVRO's window on the demo
# configuration, on a private Xvfb with openbox, once the simulated mailer has
# delivered a few batches. Run it again whenever the window changes.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh xvfb openbox
scripts/build-tavro.sh tavro window_png

work=$(mktemp -d)
pids=()
# Each ends before the one started before it: TAVRO before its X server.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes its display number to the descriptor once it accepts connections.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY
# A window shown before the window manager runs is not managed the same way: wait
# until openbox has started up.
openbox --sm-disable --startup "touch $work/wm-ready" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -e "$work/wm-ready" ] && break
  sleep 0.1
done

node=$work/node
mkdir -p "$node/inbound/protected" "$node/inbound/unprotected" "$node/hold"
cp demo/JOV.CFG demo/toss.sh demo/mailer.sh "$node/"
chmod +x "$node/toss.sh" "$node/mailer.sh"
tavro=$PWD/build/tavro
(cd "$node" && exec ./mailer.sh) &
pids+=($!)
(cd "$node" && exec "$tavro" >/dev/null) &
pids+=($!)

# A log with several batches and processor runs in it.
for _ in $(seq 120); do
  [ -f "$node/toss.log" ] && [ "$(wc -l <"$node/toss.log")" -ge 4 ] && break
  sleep 1
done
sleep 2
mkdir -p doc
build/packaging/window_png doc/screenshot.png Gallowmere
echo "doc/screenshot.png written"
