#!/usr/bin/env bash
# Under a reparenting window manager (openbox, started here; run under tests/with-xvfb.sh), the
# window opens where it was closed: moved and resized once, then closed and started three times,
# its inside stays at the same place on the screen.
set -euo pipefail
chat=$1
work=$(mktemp -d)
wm=""
trap '[ -n "$wm" ] && kill "$wm" 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home WELM_CHAT_DATA=$work/data
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$WELM_CHAT_DATA"

openbox --sm-disable >"$work/wm.log" 2>&1 &
wm=$!
sleep 1

# Starts the program, waits for its window and prints the window's id.
start() {
    "$chat" >>"$work/out" 2>>"$work/err" &
    pid=$!
    window=""
    for _ in $(seq 1 150); do
        window=$(xdotool search --onlyvisible --name '^Chat$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || { echo "chat ended early"; cat "$work/err"; exit 1; }
        sleep 0.1
    done
    [ -n "$window" ] || { echo "no window"; cat "$work/err"; exit 1; }
    sleep 1  # mapped and placed by the window manager
}
inside() { xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'; }
stop() {
    kill -TERM "$pid"
    wait "$pid" || { echo "exit status $?"; cat "$work/err"; exit 1; }
}

start
xdotool windowsize "$window" 900 600
xdotool windowmove "$window" 101 102
sleep 1
first=$(inside)
stop
for round in 1 2 3; do
    start
    now=$(inside)
    stop
    read -r x0 y0 w0 h0 <<<"$first"
    read -r x y w h <<<"$now"
    if [ $(( (x - x0) * (x - x0) > 1 || (y - y0) * (y - y0) > 1 )) -eq 1 ] || [ "$w" != "$w0" ] || [ "$h" != "$h0" ]; then
        echo "start $round: the window is at $now, it was closed at $first"
        cat "$WELM_CHAT_DATA/window-geometry" 2>/dev/null
        exit 1
    fi
done
echo "the window stayed at $first over three starts"
