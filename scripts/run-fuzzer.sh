#!/usr/bin/env bash
# Runs one libFuzzer binary for a bounded time over a copy of its committed seed corpus.
#   run-fuzzer.sh BINARY SEED_DIR WORK_DIR SECONDS [LIBFUZZER_FLAG...]
set -euo pipefail
bin=$1 seeds=$2 work=$3 seconds=$4
shift 4
rm -rf "$work"
mkdir -p "$work"
if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work"/; fi
exec "$bin" "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@"
