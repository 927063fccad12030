#!/usr/bin/env bash
# The chat's processor use in a call of one, on GStreamer's test camera and microphone, in a
# window of 1280x800 on its own Xvfb server: with the camera on, with it off, and with the call on
# the desktop (camera on). Each figure is the process's user and system time over SECONDS
# (default 30) after a settling time, as a share of one core. With CALL_CPU_PERF=PREFIX, each
# figure's time is also recorded by `perf record -g` into PREFIX.on, PREFIX.detached, PREFIX.off.
#   scripts/call-cpu.sh [CHAT_BINARY]     default: build-release/apps/chat/src/startup/chat
# The call is the one a clean close left: the script writes that record, so that the program
# rejoins it at its start, without a click.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
chat=${1:-$top/build-release/apps/chat/src/startup/chat}
seconds=${SECONDS_PER_FIGURE:-30}
settle=${SETTLE_SECONDS:-5}
[ -x "$chat" ] || { echo "no chat program at $chat (build it first)" >&2; exit 2; }

if [ -z "${CALL_CPU_INSIDE:-}" ]; then
    unset SDL_VIDEODRIVER WAYLAND_DISPLAY
    export CALL_CPU_INSIDE=1
    exec bash "$top/scripts/with-session-bus.sh" \
        xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$0" "$chat"
fi

work=$(mktemp -d)
pid=""
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_DATA_HOME=$work/xdg XDG_CONFIG_HOME=$work/config WELM_CHAT_DATA=$work/data
export WELM_CHAT_TEST_SOURCES=1
mkdir -p "$HOME" "$WELM_CHAT_DATA"
# The window at the screen's corner, with room beside it for the call on the desktop.
printf 'welm-window 1\n0 0 1280 800\n' >"$WELM_CHAT_DATA/window-geometry"

start() {
    "$chat" >>"$work/out" 2>>"$work/err" &
    pid=$!
    for _ in $(seq 1 100); do
        xdotool search --name '^Chat$' >/dev/null 2>&1 && return 0
        kill -0 "$pid" 2>/dev/null || { cat "$work/err" >&2; echo "chat ended early" >&2; exit 1; }
        sleep 0.1
    done
    echo "no window" >&2
    exit 1
}
stop() {
    xdotool search --name '^Chat$' windowfocus --sync key ctrl+q 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
}
# The call in the home workspace's voice channel, kept as at a clean close.
keep_call() {
    local camera=$1
    local muted=$([ "$camera" = true ] && echo false || echo true)
    printf 'welm-call 1\nclean\napplication welm.chat\nformat json\n{"workspace_id":"ws_home","channel_id":"c_lounge","media":{"microphone":true,"camera":%s,"screen_share":false,"share_audio":false},"controls":{"microphone_muted":false,"camera_muted":%s,"screen_share_paused":false,"share_audio_muted":true}}' \
        "$camera" "$muted" >"$WELM_CHAT_DATA/call-continuation"
    chmod 600 "$WELM_CHAT_DATA/call-continuation"
}
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
# The share of a core the process used over `seconds`, in per cent.
measure() {
    sleep "$settle"
    local before after hz
    hz=$(getconf CLK_TCK)
    before=$(ticks)
    if [ -n "${CALL_CPU_PERF:-}" ]; then
        perf record -q -g -p "$pid" -o "$CALL_CPU_PERF.$1" -- sleep "$seconds" >/dev/null 2>&1
    else
        sleep "$seconds"
    fi
    after=$(ticks)
    awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * t / hz / s }'
}

# The first start seeds the home workspace.
start
sleep 2
stop

keep_call true
start
echo "camera on:  $(measure on) % of a core"
# Dragged out by its header (the 40 units above the video at 50.5 % x 30 % of the window) to the
# screen beside the window.
xdotool mousemove 806 220 sleep 0.2 mousedown 1
for i in $(seq 1 12); do xdotool sleep 0.04 mousemove $((806 + 60 * i)) 220; done
xdotool sleep 0.3 mouseup 1
sleep 1
xdotool search --name '^Active call$' >/dev/null 2>&1 || echo "(the call did not go onto the desktop)" >&2
echo "detached:   $(measure detached) % of a core"
stop

keep_call false
start
echo "camera off: $(measure off) % of a core"
stop
