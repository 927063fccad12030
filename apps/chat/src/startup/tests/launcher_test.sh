#!/usr/bin/env bash
# The `chat` command: passes its arguments and the program's exit status through, and says so
# plainly when the program is not beside it.
set -uo pipefail
chat=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$chat" --no-such-option 2>&1); status=$?
[ "$status" = 2 ] || fail "a usage error should end with status 2, got $status: $out"
grep -q "unknown argument '--no-such-option'" <<<"$out" || fail "the program's usage error is missing: $out"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$chat" "$dir/chat"
out=$("$dir/chat" 2>&1); status=$?
[ "$status" = 127 ] || fail "a missing program should end with status 127, got $status"
grep -q "chat: cannot start $dir/libexec/chat: No such file or directory" <<<"$out" || fail "unclear error: $out"
echo "ok"
