#!/usr/bin/env bash
# Runs the project's speed benchmarks from the normal build (build it first with
# scripts/build.sh). With names, only those groups run:
#   scripts/bench.sh [history] [shot]
#   history: a long channel (10,000 and 100,000 messages): frame drawing, still, scrolling and
#            after a new message, and the demo scene; the per-frame sync; sending one message; start to first frame
#   shot:    the whole screenshot process for the "compact" scene (scripts/bench-shot.sh)
# Extra Google Benchmark flags can be given in BENCH_FLAGS (e.g. --benchmark_repetitions=5).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build"
groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(history shot)
read -r -a flags <<< "${BENCH_FLAGS:-}"

run() {
    local program="$build/$1"
    shift
    [ -x "$program" ] || { echo "no benchmark at $program (build it first)" >&2; exit 1; }
    echo "== $(basename "$program")"
    "$program" "${flags[@]}" "$@"
}

for group in "${groups[@]}"; do
    case "$group" in
        history)
            run apps/chat/src/app/chat_frame_bench
            run apps/chat/src/app/chat_sync_bench
            run apps/chat/src/actions/chat_send_bench
            run apps/chat/src/startup/chat_first_frame_bench
            ;;
        shot)
            echo "== screenshot process"
            bash "$top/scripts/bench-shot.sh" --scene compact
            ;;
        *) echo "usage: $0 [history] [shot]" >&2; exit 2 ;;
    esac
done
