#!/usr/bin/env bash
# The program killed (SIGKILL) again and again while its store of a long history compacts and
# messages pour in; after each start every message acknowledged before the last save interval must
# be there, and the history too (apps/chat/src/startup/tests/durability_test.py does the killing
# and the checks). Each kill starts from the history's store again, sends until a compaction runs
# and kills the program up to DELAY seconds into it. Takes many minutes: a script, not a test.
#   scripts/kill-during-compaction.sh [--messages N] [--kills N] [--text N] [--delay S] [--build DIR]
# Needs the program and chat_history_store built in DIR (default build/):
#   bash scripts/build.sh -j4 chat chat_program chat_history_store
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
messages=100000
kills=30
text=5000
delay=10
build="$top/build"
while [ $# -gt 0 ]; do
    case "$1" in
        --messages) messages=$2; shift 2 ;;
        --kills) kills=$2; shift 2 ;;
        --text) text=$2; shift 2 ;;
        --delay) delay=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        *) echo "usage: $0 [--messages N] [--kills N] [--text N] [--delay S] [--build DIR]" >&2; exit 2 ;;
    esac
done
chat="$build/apps/chat/src/startup/chat"
history_store="$build/apps/chat/src/startup/chat_history_store"
for program in "$chat" "$history_store"; do
    [ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$history_store" write "$messages" "$work/document.automerge"
# Every kill while a compaction runs: the history's channels are c_0 to c_9.
python3 "$top/apps/chat/src/startup/tests/durability_test.py" "$chat" --store "$work/document.automerge" \
    --channel c_0 --kills "$kills" --text "$text" --every-kill-in-compaction --ids "$history_store" \
    --fresh-every 1 --delay "$delay" --keep-going
