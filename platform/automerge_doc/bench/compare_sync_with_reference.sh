#!/usr/bin/env bash
# The first sync of the benchmarks' chat document (10,000 messages) into an empty copy: this
# library in process (BM_FirstSync10k of automerge_doc_sync_bench) beside two peers of the
# reference library under Node (tools/automerge-oracle/am-sync-bench.mjs), the same file on both
# sides. Prints each side's median wall time and bytes on the wire and the ratios (ours /
# reference; the targets are at most 0.5 for time and 1.1 for bytes).
#   bench/compare_sync_with_reference.sh [BUILD_DIR]     (default: build/ of the worktree)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=${1:-$top/build}
. "$top/scripts/lib/reference.sh"

reference_first_sync "$build/platform/automerge_doc/automerge_doc_sync_bench" BM_FirstSync10k
