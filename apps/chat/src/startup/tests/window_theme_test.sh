#!/usr/bin/env bash
# The window follows the desktop's colour scheme live, and --theme wins over it. Runs on a
# private session bus (scripts/with-session-bus.sh) with a fake settings portal, and under
# tests/with-xvfb.sh; the window's brightness is read from the X server.
#   window_theme_test.sh CHAT FAKE_SETTINGS_PORTAL
set -euo pipefail
chat=$1
fake=$2
work=$(mktemp -d)
portal=""
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$portal" ] && kill "$portal" 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home WELM_CHAT_DATA=$work/data
mkdir -p "$HOME" "$WELM_CHAT_DATA"

# The portal starts dark; its values change at a line written to fd 3.
mkfifo "$work/portal-in"
exec 3<>"$work/portal-in"
"$fake" 1 0 1 <"$work/portal-in" >"$work/portal-out" 2>"$work/portal-err" &
portal=$!
for _ in $(seq 1 100); do
    grep -q ready "$work/portal-out" && break
    sleep 0.05
done
grep -q ready "$work/portal-out" || { echo "the fake portal did not start"; cat "$work/portal-err"; exit 1; }

start() {
    "$chat" "$@" >>"$work/out" 2>>"$work/err" &
    pid=$!
    window=""
    for _ in $(seq 1 150); do
        window=$(xdotool search --onlyvisible --name '^Chat$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || { echo "chat ended early"; cat "$work/err"; exit 1; }
        sleep 0.1
    done
    [ -n "$window" ] || { echo "no window"; cat "$work/err"; exit 1; }
}
stop() {
    kill -TERM "$pid"
    wait "$pid" || { echo "exit status $?"; cat "$work/err"; exit 1; }
    pid=""
}
# The window's mean brightness, 0 (black) to 100 (white).
brightness() { import -window "$window" -colorspace gray -format '%[fx:int(mean*100)]' info: 2>/dev/null; }
# Waits up to 20 s for the brightness to lie from $1 to $2. (A window not painted yet is black,
# darker than the dark theme.)
wait_brightness() {
    local now=""
    for _ in $(seq 1 200); do
        now=$(brightness || true)
        [ -n "$now" ] && [ "$now" -ge "$1" ] && [ "$now" -le "$2" ] && return 0
        sleep 0.1
    done
    echo "the window's brightness is $now, wanted $1 to $2"
    return 1
}

start
wait_brightness 3 30 || { echo "the window did not open dark"; exit 1; }
echo "color-scheme 2" >&3
wait_brightness 70 100 || { echo "the window did not turn light with the desktop"; exit 1; }
stop

# Asked for dark on the command line, the window stays dark on a light desktop.
start --theme dark
wait_brightness 3 30 || { echo "--theme dark did not win over the desktop"; exit 1; }
sleep 1
wait_brightness 3 30 || { echo "--theme dark did not win over the desktop"; exit 1; }
stop
echo "the window followed the desktop from dark to light, and --theme won over it"
