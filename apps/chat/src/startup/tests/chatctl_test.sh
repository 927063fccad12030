#!/usr/bin/env bash
# The chat's automation interface through chatctl against a running window (run under
# scripts/with-session-bus.sh and tests/with-xvfb.sh): the workspaces are listed, an agent posts
# a message with its work record and the window draws it, a destructive action says so, and a
# malformed payload gets the decoder's text and changes nothing. Screenshots of the window
# before and after the post are kept in the third argument's directory when one is given.
set -euo pipefail
chat=$1
chatctl=$2
shots=${3:-}
work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data
unset WELM_CHAT_DATA
mkdir -p "$HOME"

fail() {
    echo "FAIL: $*"
    echo "--- chat's standard error"
    cat "$work/err"
    exit 1
}
# Checks a JSON text on standard input with a Python expression over `v`.
check() {
    /usr/bin/python3 -c 'import json, sys; v = json.load(sys.stdin); sys.exit(0 if eval(sys.argv[1]) else 1)' "$1" ||
        fail "$2"
}
shot() { import -window root "$1"; }

"$chat" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 150); do
    "$chatctl" resources >"$work/roots.json" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "chat ended early"
    sleep 0.1
done
[ -s "$work/roots.json" ] || fail "the automation interface never answered"

# The workspaces are listed, with their channels; the people last.
check '[r["address"] for r in v if r["kind"] == "chat.workspace"] == ["chat.workspace:ws_home"]' \
    "the home workspace is not listed" <"$work/roots.json"
check 'any(c["address"] == "chat.channel:c_general" for c in v[0]["children"]) and v[-1]["kind"] == "chat.people"' \
    "the channels or people are missing" <"$work/roots.json"
"$chatctl" resource chat.channel:c_general >"$work/channel.json"
check '[a["destructive"] for a in v["actions"] if a["id"] == "delete"] == [True]' \
    "the channel's delete action is not marked destructive" <"$work/channel.json"

# The conversation is open on the window.
"$chatctl" act chat.operation '{"OpenChannel":{"workspace":"ws_home","channel":"c_general"}}' >"$work/open.json"
check 'v == {"outcome": "handled", "reports": []}' "opening the channel was not handled" <"$work/open.json"
sleep 1
shot "$work/before.png"

# Actions are taken as the local user only: a post as anyone else is refused and changes nothing.
id=m_$(/usr/bin/python3 -c 'import uuid; print(uuid.uuid4().hex)')
now=$(date +%s)
"$chatctl" resource chat.channel:c_general >"$work/channel-before-other.json"
if "$chatctl" act chat.action \
    "{\"SendMessage\":{\"channel\":\"c_general\",\"id\":\"$id\",\"author\":\"u_agent_build\",\"ts\":$now,\"text\":\"x\"}}" \
    >"$work/other.out" 2>"$work/other.err"; then
    fail "a post as another user was taken"
fi
grep -q 'so.welm.Error.Refused' "$work/other.err" || fail "not a refusal: $(cat "$work/other.err")"
grep -q 'actions can only be taken as the local user' "$work/other.err" || fail "no refusal text: $(cat "$work/other.err")"
"$chatctl" resource chat.channel:c_general | cmp -s - "$work/channel-before-other.json" ||
    fail "the post as another user changed the channel"

# An agent posts a message as the local user, then delivers its work record, whose words become
# the message text.
me=$(cat "$work/data/welm-chat/peer-id")
"$chatctl" act chat.action \
    "{\"SendMessage\":{\"channel\":\"c_general\",\"id\":\"$id\",\"author\":\"$me\",\"ts\":$now,\"text\":\"\"}}" \
    >"$work/post.json"
check 'v["destructive"] is False and v["changed"] and v["context"]["label"] == "Send message"' \
    "the post's report is wrong" <"$work/post.json"
work_record="{\"state\":{\"state\":\"done\",\"did\":\"ran the build\"},\"since\":$now,"
work_record+="\"reasoning\":{\"route\":\"model\",\"why\":\"asked to check the build\"},"
work_record+="\"trace\":[{\"id\":\"step-1\",\"sequence\":1,\"resource\":\"chat.channel:c_general\","
work_record+="\"label\":\"Ran the build\",\"outcome\":{\"outcome\":\"applied\"}}]}"
"$chatctl" act chat.action \
    "{\"SetAgentWork\":{\"channel\":\"c_general\",\"msg\":\"$id\",\"work\":$work_record,\"say\":\"Build finished: all 3 steps passed\"}}" \
    >"$work/work.json"
check 'v["changed"] and v["context"]["label"] == "Update agent work"' "the work record's report is wrong" \
    <"$work/work.json"
"$chatctl" resource "chat.message:$id" >"$work/message.json"
check 'v["label"].endswith(": Build finished: all 3 steps passed")' "the message does not read as posted" \
    <"$work/message.json"
"$chatctl" search "steps passed" >"$work/hits.json"
check 'any(h["address"]["resource"] == "chat.message:'"$id"'" for h in v)' "search does not find the message" \
    <"$work/hits.json"

# The window draws it: the conversation area of the window changed.
sleep 1
shot "$work/after.png"
changed=$(compare -metric AE -fuzz 5% -extract 680x640+330+60 "$work/before.png" "$work/after.png" null: 2>&1 || true)
[ -n "$shots" ] && mkdir -p "$shots" && cp "$work/before.png" "$work/after.png" "$shots/"
[ "${changed%%.*}" -gt 400 ] 2>/dev/null || fail "the window did not draw the message ($changed pixels changed)"

# A listed action runs with only its parameters: the chat fills the id, the time and the author.
"$chatctl" do chat.channel:c_general post "text=Listed post, \"quoted\"" >"$work/listed.json"
check 'v["changed"] and v["context"]["label"] == "Send message"' "the listed post's report is wrong" \
    <"$work/listed.json"
listed=$(/usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["context"]["resource"]["address"])' \
    <"$work/listed.json")
"$chatctl" do "$listed" react "emoji=👍" >/dev/null
"$chatctl" resource "$listed" >"$work/listed-message.json"
check 'v["label"].endswith(": Listed post, \"quoted\"") and any(c["kind"] == "chat.reaction" for c in v["children"])' \
    "the listed post or its reaction does not read back" <"$work/listed-message.json"
# A parameter the action does not list is refused with what it takes.
if "$chatctl" do chat.channel:c_general post "txt=hi" >"$work/bad.out" 2>"$work/bad.err"; then
    fail "an unknown parameter was taken"
fi
grep -q 'so.welm.Error.InvalidParameters' "$work/bad.err" || fail "not a parameter error: $(cat "$work/bad.err")"
grep -q 'has no parameter txt; it takes text' "$work/bad.err" || fail "no parameter text: $(cat "$work/bad.err")"

# A destructive action is refused unless the call confirms it, and says so.
"$chatctl" resource "chat.message:$id" >"$work/message-before-delete.json"
check '[a["destructive"] for a in v["actions"] if a["id"] == "delete"] == [True]' \
    "the message's delete action is not marked destructive" <"$work/message-before-delete.json"
for refused in "do chat.message:$id delete" "act chat.action {\"DeleteMessage\":{\"channel\":\"c_general\",\"id\":\"$id\"}}"; do
    # shellcheck disable=SC2086
    if "$chatctl" $refused >"$work/refused.out" 2>"$work/refused.err"; then fail "an unconfirmed delete ran: $refused"; fi
    grep -q 'so.welm.Error.Refused' "$work/refused.err" || fail "not a refusal: $(cat "$work/refused.err")"
    grep -q 'Delete message is destructive: confirm it' "$work/refused.err" ||
        fail "no refusal text: $(cat "$work/refused.err")"
done
"$chatctl" resource "chat.message:$id" | cmp -s - "$work/message-before-delete.json" ||
    fail "an unconfirmed delete changed the message"
"$chatctl" act --yes chat.action "{\"DeleteMessage\":{\"channel\":\"c_general\",\"id\":\"$id\"}}" >"$work/delete.json"
check 'v["destructive"] is True and v["changed"] and v["context"]["label"] == "Delete message"' \
    "the delete is not reported destructive" <"$work/delete.json"
"$chatctl" do --yes "$listed" delete >"$work/delete-listed.json"
check 'v["destructive"] is True and v["changed"]' "the confirmed listed delete did not run" <"$work/delete-listed.json"

# A malformed payload gets the decoder's text and changes nothing.
"$chatctl" resources >"$work/roots-before.json"
"$chatctl" resource chat.channel:c_general >"$work/channel-before.json"
if "$chatctl" act chat.action '{"SendMessage":{"channel":"c_general","id":"m_1","author":"u_x","text":"hi"}}' \
    >"$work/bad.out" 2>"$work/bad.err"; then
    fail "a payload without ts was taken"
fi
grep -q 'missing field `ts`' "$work/bad.err" || fail "no decoder text: $(cat "$work/bad.err")"
grep -q 'so.welm.Error.Decode' "$work/bad.err" || fail "not a decode error: $(cat "$work/bad.err")"
if "$chatctl" act chat.operation '{"OpenChannel":{"workspace":"ws_home"}}' >"$work/bad.out" 2>"$work/bad.err"; then
    fail "an operation without its channel was taken"
fi
grep -q 'missing field `channel`' "$work/bad.err" || fail "no decoder text: $(cat "$work/bad.err")"
"$chatctl" resources | cmp -s - "$work/roots-before.json" || fail "the malformed payload changed the resources"
"$chatctl" resource chat.channel:c_general | cmp -s - "$work/channel-before.json" ||
    fail "the malformed payload changed the channel"

# Usage errors.
status=0
"$chatctl" act chat.action >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a usage error exited with $status"

# The README's examples run as printed.
readme="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../../.." && pwd)/README.md"
examples=0
# MESSAGE stands for the id of the newest message of c_general; watch runs until it is stopped.
while IFS= read -r line; do
    examples=$((examples + 1))
    command="${line#    chatctl}"
    if [[ "$command" == *MESSAGE* ]]; then
        newest=$("$chatctl" messages --json --limit 1 c_general |
            /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["messages"][-1]["id"])') ||
            fail "no message to stand for MESSAGE"
        command="${command//MESSAGE/$newest}"
    fi
    if [[ "$command" == " watch"* ]]; then
        status=0
        eval "timeout 2 \"\$chatctl\"$command" >"$work/example.out" 2>"$work/example.err" || status=$?
        [ "$status" -eq 124 ] || fail "the README example ended by itself ($status): $line: $(cat "$work/example.err")"
        continue
    fi
    eval "\"\$chatctl\"$command" >"$work/example.out" 2>"$work/example.err" ||
        fail "the README example failed: $line: $(cat "$work/example.err")"
done < <(grep -E '^    chatctl ' "$readme")
[ "$examples" -ge 5 ] || fail "the README's examples were not found ($examples)"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "chat exit status $status"
echo "chatctl: listed the workspaces, posted $id with its work record and saw it drawn ($changed pixels)"
