// automerge_doc_probe: loading and saving one file, measured the way
// tools/automerge-oracle/am-bench.mjs measures the reference, for bench/compare_with_reference.sh.
//   automerge_doc_probe write FILE [MESSAGES]   writes the chat document of the benchmarks to FILE
//     (10,000 messages unless MESSAGES says otherwise)
//   automerge_doc_probe write-actors FILE   the same messages written by 50 actors at once
//   automerge_doc_probe run FILE     loads FILE once as the store does (its history checked after
//     the load, on a thread of its own), then saves it 11 times; prints one JSON line:
//     {"load_ms":…, "load_cpu_ms":…, "check_ms":…, "total_cpu_ms":…, "load_rss_mb":…,
//      "doc_rss_mb":…, "doc_heap_mb":…, "save_ms":…, "save_cpu_ms":…, "save_rss_mb":…,
//      "save_extra_mb":…, "bytes":…}
// load_ms and load_cpu_ms: until the load returns; check_ms: how much later the check ended;
// total_cpu_ms: the CPU of both, every thread. load_rss_mb and save_rss_mb are the growth of the
// process's peak resident memory over what it held before the load (through the check; the
// saves: with the loaded document); doc_rss_mb is the resident growth that stays once the check
// ended; save_extra_mb is the growth during the saves alone; doc_heap_mb is the heap the loaded
// document holds. save_ms and save_cpu_ms are medians.
#include <malloc.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "automerge_doc/bench/chat_document.h"
#include "automerge_doc/document.h"

namespace {

using namespace automerge_doc;
using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in MiB (VmRSS, VmHWM).
double status_mb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

// Starts a new peak: the kernel sets the peak resident size back to the current one.
void reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// CPU time of the whole process (every thread), in milliseconds.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double heap_mb() {
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// Between looks at a deferred history check: long enough that the looking costs no processor
// time worth counting beside the check's (waking every 100 us adds hundreds of milliseconds of
// it on a loaded machine), short enough that when the check ended shows to a few milliseconds.
void wait_a_little() { usleep(2000); }

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: automerge_doc_probe write|write-actors|run|load|load-checked FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string file = argv[2];
    if (mode == "write" || mode == "write-actors") {
        const int messages = argc > 3 ? std::atoi(argv[3]) : bench::kMessages;
        if (messages <= 0) {
            std::fprintf(stderr, "MESSAGES must be a positive count\n");
            return 2;
        }
        auto chat = mode == "write" ? bench::build_chat(messages) : bench::build_actors_chat();
        const Bytes bytes = chat.doc.save();
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        std::printf("{\"ops\":%zu,\"bytes\":%zu}\n", chat.ops, bytes.size());
        return out ? 0 : 1;
    }
    if (mode == "load" || mode == "load-checked") {
        // Loads FILE `argv[3]` times (default 5): the best wall and process CPU time of one load.
        // "load" checks the history after the load, on a thread of its own; "load-checked" before
        // it returns. Both times include the check's CPU when it ran meanwhile; "check_ms" is how
        // long after the load the check ended.
        std::ifstream in(file, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
        double best_ms = 1e300, best_cpu = 1e300, check_ms = 1e300, total_cpu = 1e300;
        for (int i = 0; i < rounds; ++i) {
            LoadOptions options;
            options.defer_history_check = mode == "load";
            const double cpu0 = cpu_ms();
            const auto start = Clock::now();
            auto doc = Document::load(bytes, {}, options);
            const double ms = ms_since(start), cpu = cpu_ms() - cpu0;
            if (!doc) {
                std::fprintf(stderr, "load failed: %s\n", doc.error().message.c_str());
                return 1;
            }
            const auto checked = Clock::now();
            while (doc->history_check().state == HistoryCheck::State::Pending) wait_a_little();
            check_ms = std::min(check_ms, ms_since(checked));
            total_cpu = std::min(total_cpu, cpu_ms() - cpu0);
            if (doc->history_check().state != HistoryCheck::State::Passed) {
                std::fprintf(stderr, "history check failed: %s\n",
                             doc->history_check().problem.c_str());
                return 1;
            }
            best_ms = std::min(best_ms, ms);
            best_cpu = std::min(best_cpu, cpu);
        }
        std::printf(
            "{\"load_ms\":%.1f,\"load_cpu_ms\":%.1f,\"check_ms\":%.1f,\"total_cpu_ms\":%.1f}\n",
            best_ms, best_cpu, check_ms, total_cpu);
        return 0;
    }
    if (mode != "run") {
        std::fprintf(stderr,
                     "usage: automerge_doc_probe write|write-actors|run|load|load-checked FILE\n");
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }

    // Loaded as the store loads it: the history checked after the load, on a thread of its own.
    reset_peak();
    const double rss_before = status_mb("VmRSS");
    const double heap_before = heap_mb();
    const double cpu_before = cpu_ms();
    auto start = Clock::now();
    LoadOptions options;
    options.defer_history_check = true;
    auto doc = Document::load(bytes, {}, options);
    const double load_ms = ms_since(start);
    const double load_cpu = cpu_ms() - cpu_before;
    if (!doc) {
        std::fprintf(stderr, "load failed: %s\n", doc.error().message.c_str());
        return 1;
    }
    start = Clock::now();
    while (doc->history_check().state == HistoryCheck::State::Pending) wait_a_little();
    const double check_ms = ms_since(start);
    const double total_cpu = cpu_ms() - cpu_before;
    if (doc->history_check().state != HistoryCheck::State::Passed) {
        std::fprintf(stderr, "history check failed: %s\n", doc->history_check().problem.c_str());
        return 1;
    }
    const double load_rss = status_mb("VmHWM") - rss_before;
    if (std::getenv("PROBE_TRIM")) malloc_trim(0);
    const double doc_rss = status_mb("VmRSS") - rss_before;
    const double doc_heap = heap_mb() - heap_before;

    const double rss_loaded = status_mb("VmRSS");
    reset_peak();
    const unsigned save_threads =
        std::getenv("PROBE_SAVE_THREADS")
            ? static_cast<unsigned>(std::atoi(std::getenv("PROBE_SAVE_THREADS")))
            : 0;
    std::vector<double> times, cpus;
    std::size_t size = 0;
    for (int i = 0; i < 11; ++i) {
        const double c0 = cpu_ms();
        start = Clock::now();
        const Bytes saved = doc->save(save_threads);
        times.push_back(ms_since(start));
        cpus.push_back(cpu_ms() - c0);
        size = saved.size();
    }
    const double save_peak = status_mb("VmHWM");
    std::sort(times.begin(), times.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf(
        "{\"load_ms\":%.1f,\"load_cpu_ms\":%.1f,\"check_ms\":%.1f,\"total_cpu_ms\":%.1f,\"load_rss_"
        "mb\":%.1f,"
        "\"doc_rss_mb\":%.1f,\"doc_heap_mb\":%.1f,\"save_ms\":%.1f,\"save_cpu_ms\":%.1f,\"save_rss_"
        "mb\":%.1f,"
        "\"save_extra_mb\":%.1f,\"bytes\":%zu}\n",
        load_ms, load_cpu, check_ms, total_cpu, load_rss, doc_rss, doc_heap,
        times[times.size() / 2], cpus[cpus.size() / 2], save_peak - rss_before,
        save_peak - rss_loaded, size);
    return 0;
}
