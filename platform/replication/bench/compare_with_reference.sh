#!/usr/bin/env bash
# The first sync of the benchmarks' chat document (10,000 messages) into an empty copy: two copies
# replicating over QUIC on the loopback interface (BM_FirstSyncOverLoopback10k of
# replication_bench) beside two peers of the reference library syncing the same file under
# Node (tools/automerge-oracle/am-sync-bench.mjs, in process: no network at all). Prints each
# side's median wall time and sync message bytes, and the ratios (ours / reference; the targets
# are at most 0.5 for time and 1.1 for bytes).
#   platform/replication/bench/compare_with_reference.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=${1:-$top/build}
. "$top/scripts/lib/reference.sh"

reference_first_sync "$build/platform/replication/replication_bench" \
    BM_FirstSyncOverLoopback10k \
    "ours: two copies over QUIC on loopback; reference: two peers in one Node process"
