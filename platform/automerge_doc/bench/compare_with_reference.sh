#!/usr/bin/env bash
# Loads and saves the benchmarks' chat document (10,000 messages) with this library and with the
# reference library under Node, alternately, three rounds each, and prints the best figures of
# each side and their ratio (ours / reference; the target is at most 0.5). Memory is the growth of
# the process's peak resident size over what it held before the load: for the save, with the
# loaded document (the memory a process needs to save it); "beyond the doc" is the growth during
# the saves alone.
#   bench/compare_with_reference.sh [BUILD_DIR]     (default: build/ of the worktree)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=${1:-$top/build}
probe="$build/platform/automerge_doc/automerge_doc_probe"
oracle="$top/tools/automerge-oracle/am-bench.mjs"
. "$top/scripts/lib/reference.sh"
reference_require "$probe"
reference_chat_document

for round in 1 2 3; do
    "$probe" run "$file" >>"$work/ours.jsonl"
    node "$oracle" "$file" >>"$work/reference.jsonl"
done

node - "$work/ours.jsonl" "$work/reference.jsonl" "$(stat -c %s "$file")" <<'JS'
const fs = require("node:fs");
const read = (f) => fs.readFileSync(f, "utf8").trim().split("\n").map((l) => JSON.parse(l));
const [ours, ref] = [read(process.argv[2]), read(process.argv[3])];
const best = (rows, key) => Math.min(...rows.map((r) => r[key]));
console.log(`chat document: ${process.argv[4]} bytes, 10,000 messages`);
console.log("metric             ours   reference   ratio");
for (const [label, key, refKey] of [
  ["load time (ms)", "load_ms", "load_ms"],
  ["load memory (MB)", "load_rss_mb", "load_rss_mb"],
  ["save time (ms)", "save_ms", "save_ms"],
  ["save memory (MB)", "save_rss_mb", "save_rss_mb"],
  ["  beyond the doc", "save_extra_mb", "save_extra_mb"],
]) {
  const a = best(ours, key), b = best(ref, refKey);
  console.log(`${label.padEnd(16)} ${a.toFixed(1).padStart(7)} ${b.toFixed(1).padStart(11)} ${(b > 0 ? a / b : NaN).toFixed(2).padStart(7)}`);
}
console.log(`our document heap: ${best(ours, "doc_heap_mb").toFixed(1)} MB; reference WebAssembly memory growth: ${best(ref, "wasm_mb").toFixed(1)} MB`);
JS
