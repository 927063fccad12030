#!/usr/bin/env bash
# Builds the release tree (build-release/) and measures the project's speed and memory goals, ours
# beside the reference library's under Node where there is one, on the same files in one run.
#   scripts/bench.sh                  every section
#   scripts/bench.sh load save        the sections named (see `sections` below)
#   scripts/bench.sh --programs       also runs every Google Benchmark program in full afterwards
# Prints one line per figure: ours, the reference's, ours / reference, and the goal.
#
# Adding a figure: write a function `section_NAME` that measures and calls
#     row "what is measured" OURS REFERENCE "goal"
# (REFERENCE "-" when there is none; the ratio is then left out), add NAME to `sections`, and add
# the benchmark targets it runs to `targets`. Files the sections share are made once by `chat_file`
# and `actors_file`; `best KEY FILE` picks the lowest value of KEY over the JSON lines of FILE.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$top/build-release"
oracle="$top/tools/automerge-oracle"

sections=(load save memory sync read history page shot replication call)
targets=(automerge_doc_probe automerge_doc_sync_bench welm_ui_persist_bench chat_doc_bench
         chat_frame_bench chat_sync_bench chat_send_bench chat_first_frame_bench chat
         replication_bench chat_page_bench)

programs=0
chosen=()
for arg in "$@"; do
    case "$arg" in
        --programs) programs=1 ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        *) chosen+=("$arg") ;;
    esac
done
[ ${#chosen[@]} -gt 0 ] || chosen=("${sections[@]}")
for name in "${chosen[@]}"; do
    [[ " ${sections[*]} " == *" $name "* ]] || { echo "unknown section: $name (${sections[*]})" >&2; exit 2; }
done

[ -d "$oracle/node_modules" ] || { echo "the reference is not installed: run scripts/install-deps.sh" >&2; exit 1; }
if [ "$programs" = 1 ]; then
    nice bash "$top/scripts/build.sh" --release -j4 welm_benchmarks
else
    nice bash "$top/scripts/build.sh" --release -j4 "${targets[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
probe="$build/platform/automerge_doc/automerge_doc_probe"
# Our document is loaded as the program loads it: in a fresh process whose allocator asks for
# huge pages (the program restarts itself with this tunable where the kernel needs the asking).
as_program() { GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$@"; }
# Saves on one thread, as the store saves.
export PROBE_SAVE_THREADS=1

# ---- helpers ----

printf '%-48s %12s %12s %8s   %s\n' "figure" "ours" "reference" "ratio" "goal"
row() {
    local label=$1 ours=$2 ref=$3 goal=$4 ratio="-"
    if [ "$ref" != "-" ]; then
        ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    fi
    printf '%-48s %12s %12s %8s   %s\n' "$label" "$ours" "$ref" "$ratio" "$goal"
}

# The lowest value of KEY over the JSON lines of FILE (numbers only).
best() {
    node -e '
        const [key, file] = process.argv.slice(1);
        const rows = require("node:fs").readFileSync(file, "utf8").trim().split("\n").map((l) => JSON.parse(l));
        const v = Math.min(...rows.map((r) => r[key]).filter((x) => typeof x === "number"));
        console.log(Number.isFinite(v) ? Math.round(v * 100) / 100 : "-");' "$1" "$2"
}

# A Google Benchmark run's field: `gbench FILE NAME FIELD` (real_time in the benchmark's unit).
gbench() {
    node -e '
        const [file, name, field] = process.argv.slice(1);
        const b = JSON.parse(require("node:fs").readFileSync(file, "utf8")).benchmarks
            .find((x) => x.name === name || x.run_name === name);
        console.log(b && typeof b[field] === "number" ? Math.round(b[field] * 100) / 100 : "-");' "$1" "$2" "$3"
}

# MB over a count, in bytes each.
per_op() { awk -v m="$1" -v n="$2" 'BEGIN { printf "%.1f", m * 1048576 / n }'; }

# The benchmarks' 10,000-message chat document, and the same messages written by 50 actors.
chat_file() {
    [ -f "$work/chat.automerge" ] || "$probe" write "$work/chat.automerge" >"$work/chat.json"
    echo "$work/chat.automerge"
}
actors_file() {
    [ -f "$work/actors.automerge" ] || "$probe" write-actors "$work/actors.automerge" >"$work/actors.json"
    echo "$work/actors.automerge"
}

# Three rounds of a whole load and saves of the chat document, ours and the reference's, each in a
# process of its own (run-ours.jsonl, run-ref.jsonl); made once for the sections that read them.
chat_runs() {
    [ ! -f "$work/run-ours.jsonl" ] || return 0
    local file
    file=$(chat_file)
    for _ in 1 2 3; do
        as_program "$probe" run "$file" >>"$work/run-ours.jsonl"
        node "$oracle/am-bench.mjs" "$file" >>"$work/run-ref.jsonl"
    done
}

# ---- sections ----

# Loading the chat document: ours as the store loads it (history checked after, on a thread of
# its own), the reference's full API and its core, each load in a process of its own.
section_load() {
    local file ops
    file=$(chat_file)
    ops=$(best ops "$work/chat.json")
    chat_runs
    for _ in 1 2 3; do
        as_program "$probe" load "$file" 1 >>"$work/load-ours.jsonl"
        node "$oracle/am-bench.mjs" --core "$file" >>"$work/core-ref.jsonl"
    done
    node "$oracle/am-bench.mjs" --warm "$file" >"$work/warm-ref.jsonl"
    local ours_ms ours_cpu ours_total doc_mb
    ours_ms=$(best load_ms "$work/load-ours.jsonl")
    ours_cpu=$(best load_cpu_ms "$work/load-ours.jsonl")
    ours_total=$(best total_cpu_ms "$work/load-ours.jsonl")
    doc_mb=$(best doc_rss_mb "$work/run-ours.jsonl")
    row "load 10k: time (ms) vs full API, cold" "$ours_ms" "$(best load_ms "$work/run-ref.jsonl")" "<= 0.15"
    row "load 10k: time (ms) vs full API, warm" "$ours_ms" "$(best warm_load_ms "$work/warm-ref.jsonl")" "<= 0.15"
    row "load 10k: CPU (ms) vs core, cold" "$ours_cpu" "$(best core_load_cpu_ms "$work/core-ref.jsonl")" "<= 0.5"
    row "load 10k: CPU (ms) vs core, warm" "$ours_cpu" "$(best warm_core_load_cpu_ms "$work/warm-ref.jsonl")" "<= 0.5"
    row "load 10k: CPU with the history check (ms)" "$ours_total" "$(best core_load_cpu_ms "$work/core-ref.jsonl")" "-"
    row "load 10k: peak memory (MB) vs full API" "$(best load_rss_mb "$work/run-ours.jsonl")" "$(best load_rss_mb "$work/run-ref.jsonl")" "-"
    row "load 10k: resident document (MB) vs full API" "$doc_mb" "$(best load_rss_mb "$work/run-ref.jsonl")" "<= 0.25"
    row "load 10k: resident bytes per op ($ops ops)" "$(per_op "$doc_mb" "$ops")" "-" "<= 50"
    row "load 10k: heap bytes per op" "$(per_op "$(best doc_heap_mb "$work/run-ours.jsonl")" "$ops")" "-" "-"
}

# Saving: whole-document saves of both files, and what a save costs the UI thread.
section_save() {
    local actors
    chat_runs
    actors=$(actors_file)
    for _ in 1 2 3; do
        as_program "$probe" run "$actors" >>"$work/actors-ours.jsonl"
        node "$oracle/am-bench.mjs" "$actors" >>"$work/actors-ref.jsonl"
    done
    row "save 10k: CPU (ms)" "$(best save_cpu_ms "$work/run-ours.jsonl")" "$(best save_cpu_ms "$work/run-ref.jsonl")" "<= 1.0"
    row "save 10k: time (ms)" "$(best save_ms "$work/run-ours.jsonl")" "$(best save_ms "$work/run-ref.jsonl")" "-"
    row "save 10k: memory beyond the document (MB)" "$(best save_extra_mb "$work/run-ours.jsonl")" "$(best save_extra_mb "$work/run-ref.jsonl")" "-"
    row "save 50 actors: CPU (ms)" "$(best save_cpu_ms "$work/actors-ours.jsonl")" "$(best save_cpu_ms "$work/actors-ref.jsonl")" "<= 1.0"
    row "save 50 actors: time (ms)" "$(best save_ms "$work/actors-ours.jsonl")" "$(best save_ms "$work/actors-ref.jsonl")" "-"
    "$build/platform/welm_ui/persist/welm_ui_persist_bench" --benchmark_format=json >"$work/store.json" 2>/dev/null
    row "save: UI thread CPU per keystroke, worst (us)" "$(gbench "$work/store.json" BM_StoreHandOverAfterKeystroke/iterations:2000 max_cpu_us)" "-" "<= 2000"
    row "save: UI thread time per keystroke, mean (us)" "$(gbench "$work/store.json" BM_StoreHandOverAfterKeystroke/iterations:2000 real_time)" "-" "-"
}

# Memory as the document grows: the resident document and the peak of its load, a save's extra
# memory, each beside the reference's on the same file (the 10,000-message chat document written
# by the reference, and the chat document of 100,000 messages); and the processor time of a load
# whose history is checked after it (on a thread of its own) beside one checked inline, ours, on
# both 10,000-message files. Each run a process of its own.
section_memory() {
    local file ref long
    file=$(chat_file)
    ref="$work/chat-ref.automerge"
    long="$work/chat-100k.automerge"
    [ -f "$ref" ] || node "$oracle/am-resave.mjs" "$file" "$ref" >/dev/null
    [ -f "$long" ] || "$probe" write "$long" 100000 >/dev/null
    for _ in 1 2 3; do
        as_program "$probe" run "$ref" >>"$work/mem-ref-ours.jsonl"
        node "$oracle/am-bench.mjs" "$ref" >>"$work/mem-ref-ref.jsonl"
        for f in "$file" "$ref"; do
            as_program "$probe" load "$f" 1 >>"$work/mem-deferred-$(basename "$f").jsonl"
            as_program "$probe" load-checked "$f" 1 >>"$work/mem-inline-$(basename "$f").jsonl"
        done
    done
    as_program "$probe" run "$long" >>"$work/mem-long-ours.jsonl"
    node "$oracle/am-bench.mjs" "$long" >>"$work/mem-long-ref.jsonl"
    row "resident document 100k (MB)" "$(best doc_rss_mb "$work/mem-long-ours.jsonl")" "$(best load_rss_mb "$work/mem-long-ref.jsonl")" "<= 0.1"
    row "resident document 10k, reference-written (MB)" "$(best doc_rss_mb "$work/mem-ref-ours.jsonl")" "$(best load_rss_mb "$work/mem-ref-ref.jsonl")" "<= 0.15"
    row "load 10k reference-written: peak growth (MB)" "$(best load_rss_mb "$work/mem-ref-ours.jsonl")" "$(best load_rss_mb "$work/mem-ref-ref.jsonl")" "-"
    row "save 100k: memory beyond the document (MB)" "$(best save_extra_mb "$work/mem-long-ours.jsonl")" "$(best save_extra_mb "$work/mem-long-ref.jsonl")" "<= 1 + output"
    row "save 100k: output (MB)" "$(best bytes "$work/mem-long-ours.jsonl" | awk '{ printf "%.2f", $1 / 1048576 }')" "$(best bytes "$work/mem-long-ref.jsonl" | awk '{ printf "%.2f", $1 / 1048576 }')" "-"
    # Here the second column is ours again, the history checked inline.
    row "load 10k CPU, checked after / inline (ms)" "$(best total_cpu_ms "$work/mem-deferred-chat.automerge.jsonl")" "$(best total_cpu_ms "$work/mem-inline-chat.automerge.jsonl")" "<= 1.1"
    row "  the same, reference-written file" "$(best total_cpu_ms "$work/mem-deferred-chat-ref.automerge.jsonl")" "$(best total_cpu_ms "$work/mem-inline-chat-ref.automerge.jsonl")" "<= 1.1"
}

# The first sync of the chat document into an empty copy: ours in process, two reference peers.
section_sync() {
    local file
    file=$(chat_file)
    "$build/platform/automerge_doc/automerge_doc_sync_bench" --benchmark_filter=BM_FirstSync10k \
        --benchmark_format=json >"$work/sync.json" 2>/dev/null
    node "$oracle/am-sync-bench.mjs" "$file" 5 >"$work/sync-ref.jsonl"
    local name
    name=$(node -e 'console.log(JSON.parse(require("node:fs").readFileSync(process.argv[1], "utf8")).benchmarks[0].name)' "$work/sync.json")
    row "first sync 10k: time (ms)" "$(gbench "$work/sync.json" "$name" real_time)" "$(best ms "$work/sync-ref.jsonl")" "<= 0.5"
    row "first sync 10k: bytes on the wire" "$(gbench "$work/sync.json" "$name" bytes)" "$(best bytes "$work/sync-ref.jsonl")" "<= 1.1"
}

# The chat's hot reader on the 10,000-message channel (no reference).
section_read() {
    "$build/apps/chat/src/doc/chat_doc_bench" --benchmark_filter='BM_ReadMessages10k' \
        --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=json >"$work/read.json" 2>/dev/null
    row "read_messages 10k: median (ms)" "$(gbench "$work/read.json" BM_ReadMessages10k_median real_time)" "-" "-"
    row "read_messages 10k, loaded: median (ms)" "$(gbench "$work/read.json" BM_ReadMessages10kLoaded_median real_time)" "-" "-"
}

# A long channel (10,000 and 100,000 messages): frame drawing (still, scrolling, after a new
# message), the per-frame sync, sending one message, start to first frame (each start a process
# of its own); no reference. Extra
# Google Benchmark flags come from BENCH_FLAGS (e.g. --benchmark_repetitions=5).
section_history() {
    local flags program
    read -r -a flags <<< "${BENCH_FLAGS:-}"
    for program in app/chat_frame_bench app/chat_sync_bench actions/chat_send_bench startup/chat_first_frame_bench; do
        echo "== $(basename "$program")"
        "$build/apps/chat/src/$program" "${flags[@]}"
    done
}

# An agent reading a 100,000-message channel a page at a time through the resource addresses
# (no reference).
section_page() {
    "$build/apps/chat/src/actions/chat_page_bench" \
        --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=json >"$work/page.json" 2>/dev/null
    row "page of 200, 100k channel, newest: median (ms)" "$(gbench "$work/page.json" BM_ChannelPageNewest200_median real_time)" "-" "< 20"
    row "page of 200, 100k channel, middle: median (ms)" "$(gbench "$work/page.json" BM_ChannelPageMiddle200_median real_time)" "-" "< 20"
    row "page of 200, 100k channel, after a message (ms)" "$(gbench "$work/page.json" BM_ChannelPageNewest200AfterAMessage_median real_time)" "-" "< 20"
}

# The whole screenshot process for the "compact" scene.
section_shot() {
    echo "== screenshot process"
    bash "$top/scripts/bench-shot.sh" --scene compact --binary "$build/apps/chat/src/startup/chat"
}

# The first sync of the chat document between two copies over loopback QUIC, beside two reference
# peers in one process.
section_replication() {
    echo "== replication: first sync over loopback"
    bash "$top/platform/replication/bench/compare_with_reference.sh" "$build"
    # Two real programs (chat --headless), from connection to equal heads, beside two reference
    # peers syncing the sending program's store in one process.
    python3 "$top/platform/replication/bench/two_programs.py" "$build/apps/chat/src/startup/chat" \
        first-sync 10000 --store "$work/two-programs.automerge" >"$work/two-programs.json"
    node "$oracle/am-sync-bench.mjs" "$work/two-programs.automerge" 5 >"$work/two-programs-ref.json"
    local two="$work/two-programs.json" ref="$work/two-programs-ref.json"
    row "two programs: first sync 10k (ms)" "$(best ms "$two")" "$(best ms "$ref")" "<= 0.5x"
    row "two programs: sync payload (bytes)" "$(best sync_bytes "$two")" "$(best bytes "$ref")" "<= 1.1x"
    row "two programs: bytes across loopback" "$(best loopback_bytes "$two")" "-" "-"
}

# A call of one on GStreamer's test camera and microphone under Xvfb: the share of a core the
# program takes with the camera on, with the call on the desktop, and with the camera off.
section_call() {
    echo "== a call of one (% of a core, goal <= 10 with the camera on)"
    bash "$top/scripts/call-cpu.sh" "$build/apps/chat/src/startup/chat"
}

for name in "${chosen[@]}"; do "section_$name"; done

if [ "$programs" = 1 ]; then
    find "$build" -type f -executable -name '*_bench' | sort | while read -r program; do
        echo
        echo "== ${program#"$build"/}"
        "$program"
    done
fi
