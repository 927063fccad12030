# What the scripts that set our benchmarks beside the reference library under Node
# (tools/automerge-oracle) share. Source it after setting `top` (the worktree) and `build` (the
# build directory).

# Stops unless every program named is built and the oracle's packages are installed.
reference_require() {
    local bin
    for bin in "$@"; do
        [ -x "$bin" ] || { echo "missing $bin: build the $(basename "$bin") target" >&2; exit 1; }
    done
    [ -d "$top/tools/automerge-oracle/node_modules" ] || { echo "the oracle is not installed: run scripts/install-deps.sh" >&2; exit 1; }
}

# Sets `work`, a fresh directory removed when the script ends, and `file`, the benchmarks' chat
# document (10,000 messages) saved in it.
reference_chat_document() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    file="$work/chat.automerge"
    "$build/platform/automerge_doc/automerge_doc_probe" write "$file" >/dev/null
}

# The first sync of the chat document into an empty copy: the Google Benchmark `filter` of the
# program `bench` beside two peers of the reference syncing the same file
# (tools/automerge-oracle/am-sync-bench.mjs). Prints each side's median wall time, bytes on the
# wire and messages, and the ratios (ours / reference); `note`, when given, says how the two
# sides run.
#   reference_first_sync BENCH FILTER [NOTE]
reference_first_sync() {
    local bench=$1 filter=$2 note=${3:-}
    reference_require "$bench" "$build/platform/automerge_doc/automerge_doc_probe"
    reference_chat_document
    "$bench" --benchmark_filter="$filter" --benchmark_format=json >"$work/ours.json" 2>/dev/null
    node "$top/tools/automerge-oracle/am-sync-bench.mjs" "$file" 5 >"$work/reference.json"

    node - "$work/ours.json" "$work/reference.json" "$(stat -c %s "$file")" "$note" <<'JS'
const fs = require("node:fs");
const ours = JSON.parse(fs.readFileSync(process.argv[2], "utf8")).benchmarks[0];
const ref = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
const ms = ours.real_time;  // the benchmark's unit is milliseconds
console.log(`first sync of the chat document (${process.argv[4]} bytes saved, 10,000 messages) into an empty copy`);
if (process.argv[5]) console.log(process.argv[5]);
console.log("metric              ours   reference   ratio");
console.log(`time (ms)      ${ms.toFixed(1).padStart(9)} ${ref.ms.toFixed(1).padStart(11)} ${(ms / ref.ms).toFixed(2).padStart(7)}`);
console.log(`bytes          ${String(ours.bytes).padStart(9)} ${String(ref.bytes).padStart(11)} ${(ours.bytes / ref.bytes).toFixed(3).padStart(7)}`);
console.log(`messages       ${String(ours.messages).padStart(9)} ${String(ref.messages).padStart(11)}`);
if (ours.wire_bytes) console.log(`wire bytes     ${String(ours.wire_bytes).padStart(9)}           -   (datagrams both ways)`);
// Further benchmarks the filter ran, each against the first.
for (const other of JSON.parse(fs.readFileSync(process.argv[2], "utf8")).benchmarks.slice(1)) {
  console.log(`${other.name}: ${other.real_time.toFixed(1)} ms, ${other.bytes} bytes; ` +
              `the first takes ${(ms / other.real_time).toFixed(2)}x its time`);
}
JS
}
