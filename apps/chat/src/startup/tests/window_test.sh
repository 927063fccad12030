#!/usr/bin/env bash
# Starts the chat program in a real window (run under tests/with-xvfb.sh) with a private data
# directory, lets it run, closes it, and checks that the document was saved there.
set -euo pipefail
chat=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data
unset WELM_CHAT_DATA DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME"

"$chat" >"$work/out" 2>"$work/err" &
pid=$!
window=""
for _ in $(seq 1 100); do
    window=$(xdotool search --name '^Chat$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "chat ended early"; cat "$work/err"; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "no window"; cat "$work/err"; kill "$pid"; exit 1; }
sleep 1  # a few frames
kill -0 "$pid" || { echo "chat ended early"; cat "$work/err"; exit 1; }
# Where the kernel gives huge pages only on request, the program's heap asks for them (its
# allocator advises them; a sanitizer's allocator does not).
if grep -q '\[madvise\]' /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null &&
    ! grep -qa __asan_init "$chat"; then
    grep -q '^VmFlags:.* hg' "/proc/$pid/smaps" ||
        { echo "no memory of the program is advised for huge pages"; kill "$pid"; exit 1; }
fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$work/err"; exit 1; }
saved=$XDG_DATA_HOME/welm-chat/document.automerge
[ -s "$saved" ] || { echo "no saved document at $saved"; ls -lR "$work"; cat "$work/err"; exit 1; }
echo "saved $(stat -c %s "$saved") bytes"
