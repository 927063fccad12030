#!/usr/bin/env bash
# The first sync of the benchmarks' chat document (10,000 messages) into an empty copy: two copies
# replicating over QUIC on the loopback interface (BM_FirstSyncOverLoopback10k of
# welm_ui_replication_bench) beside two peers of the reference library syncing the same file under
# Node (tools/automerge-oracle/am-sync-bench.mjs, in process: no network at all). Prints each
# side's median wall time and sync message bytes, and the ratios (ours / reference; the targets
# are at most 0.5 for time and 1.1 for bytes).
#   platform/welm_ui/replication/bench/compare_with_reference.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../../.." && pwd)
build=${1:-$top/build}
bench="$build/platform/welm_ui/replication/welm_ui_replication_bench"
probe="$build/platform/automerge_doc/automerge_doc_probe"
oracle="$top/tools/automerge-oracle/am-sync-bench.mjs"
for bin in "$bench" "$probe"; do
    [ -x "$bin" ] || { echo "missing $bin: build welm_ui_replication_bench and automerge_doc_probe" >&2; exit 1; }
done
[ -d "$top/tools/automerge-oracle/node_modules" ] || { echo "the oracle is not installed: run scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/chat.automerge"
"$probe" write "$file" >/dev/null

"$bench" --benchmark_filter=BM_FirstSyncOverLoopback10k --benchmark_format=json >"$work/ours.json" 2>/dev/null
node "$oracle" "$file" 5 >"$work/reference.json"

node - "$work/ours.json" "$work/reference.json" "$(stat -c %s "$file")" <<'JS'
const fs = require("node:fs");
const ours = JSON.parse(fs.readFileSync(process.argv[2], "utf8")).benchmarks[0];
const ref = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
const ms = ours.real_time;  // the benchmark's unit is milliseconds
console.log(`first sync of the chat document (${process.argv[4]} bytes saved, 10,000 messages) into an empty copy`);
console.log("ours: two copies over QUIC on loopback; reference: two peers in one Node process");
console.log("metric              ours   reference   ratio");
console.log(`time (ms)      ${ms.toFixed(1).padStart(9)} ${ref.ms.toFixed(1).padStart(11)} ${(ms / ref.ms).toFixed(2).padStart(7)}`);
console.log(`bytes          ${String(ours.bytes).padStart(9)} ${String(ref.bytes).padStart(11)} ${(ours.bytes / ref.bytes).toFixed(3).padStart(7)}`);
console.log(`messages       ${String(ours.messages).padStart(9)} ${String(ref.messages).padStart(11)}`);
JS
