#!/usr/bin/env bash
# Times the whole screenshot process, hyperfine-style: a few warm-up runs, then N timed runs of
#   chat --screenshot SCENE --output <temporary file>
# printing the median and the fastest wall time and the median CPU time (user + system).
#   scripts/bench-shot.sh [--runs N] [--scene NAME] [--binary PATH]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=20
scene=compact
binary="$top/build/apps/chat/src/startup/chat"
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --scene) scene=$2; shift 2 ;;
        --binary) binary=$2; shift 2 ;;
        *) echo "usage: $0 [--runs N] [--scene NAME] [--binary PATH]" >&2; exit 2 ;;
    esac
done
[ -x "$binary" ] || { echo "no program at $binary (build it first)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run_once() {
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f '%U %S' -o "$out/cpu" "$binary" --screenshot "$scene" --output "$out/shot.png" > /dev/null
    end=$(date +%s%N)
    echo "$(( (end - start) / 1000 )) $(awk '{printf "%d", ($1 + $2) * 1000000}' "$out/cpu")"
}

for _ in 1 2; do run_once > /dev/null; done
for _ in $(seq "$runs"); do run_once; done > "$out/times"
wall_median=$(sort -n -k1 "$out/times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
wall_fastest=$(sort -n -k1 "$out/times" | head -1 | awk '{ print $1 }')
cpu_median=$(sort -n -k2 "$out/times" | awk '{ v[NR] = $2 } END { print v[int((NR + 1) / 2)] }')
awk -v s="$scene" -v w="$wall_median" -v f="$wall_fastest" -v c="$cpu_median" -v n="$runs" 'BEGIN {
    printf "screenshot %s: wall median %.1f ms, fastest %.1f ms; cpu median %.1f ms (%d runs)\n", s, w / 1000, f / 1000, c / 1000, n
}'
