#!/usr/bin/env bash
# Runs the benchmarks that are set beside the reference library, building what they need first.
# Benchmarks are not tests: they print figures and fail only when they cannot run.
#   scripts/bench.sh [-jN]        (extra arguments go to the build)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/build.sh" "$@" welm_ui_replication_bench automerge_doc_probe >/dev/null

echo "== replication: first sync over loopback"
bash "$top/platform/welm_ui/replication/bench/compare_with_reference.sh" "$top/build"
