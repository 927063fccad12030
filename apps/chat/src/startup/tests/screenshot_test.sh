#!/usr/bin/env bash
# Screenshot mode: a known scene and an unknown one both render; without --output nothing is
# written and the program fails.
set -euo pipefail
chat=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data
unset WELM_CHAT_DATA DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
for scene in starter no-such-scene; do
    out=$("$chat" --screenshot "$scene" --output "$work/shots/$scene.png" --size 640x400)
    [ "$out" = "chat: wrote shot to $work/shots/$scene.png" ] || { echo "unexpected output: $out"; exit 1; }
    [ "$(head -c 8 "$work/shots/$scene.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || {
        echo "$scene: not a PNG"; exit 1; }
    [ "$(tail -c 8 "$work/shots/$scene.png" | od -An -tx1 | tr -d ' \n')" = "49454e44ae426082" ] || {
        echo "$scene: the PNG does not end with its IEND chunk"; exit 1; }
done
ls -A "$work/shots" | grep -q partial && { echo "temporary file left behind"; exit 1; }
if "$chat" --screenshot narrow >/dev/null 2>&1; then echo "a shot without output succeeded"; exit 1; fi
[ ! -e "$XDG_DATA_HOME/welm-chat/document.automerge" ] || { echo "screenshot mode saved a document"; exit 1; }
echo ok
