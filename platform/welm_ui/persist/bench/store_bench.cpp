// What saving costs the UI thread: one frame's hand-over of a change (a keystroke in a draft) to
// the store's own thread, on the benchmarks' 10,000-message document. The writing itself (the
// append, now and then a compaction) happens on the store's thread and is not timed here; each
// round waits for it outside the timing. max_cpu_us is the most CPU one hand-over took.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "atomic_file/atomic_file.h"
#include "automerge_doc/bench/chat_document.h"
#include "welm_ui/persist/persist.h"

namespace {

namespace fs = std::filesystem;
using automerge_doc::ObjId;
using automerge_doc::ObjType;

// CPU time of this thread: what the hand-over costs, without the waits of a busy machine.
double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void BM_StoreHandOverAfterKeystroke(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "welm-store-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const fs::path dir = tmpl;
    {
        auto chat = automerge_doc::bench::build_chat();
        (void)atomic_file::write_creating_parent(dir / "document.automerge", chat.doc.save());
    }
    welm_ui::PersistOptions options;
    options.report = [](const std::string&) {};
    auto store =
        welm_ui::persist::open_migrating("so.welm.bench", options, dir / "workspace.automerge");
    if (!store) {
        state.SkipWithError("cannot open the store");
        return;
    }
    automerge_doc::Document& doc = (*store)->document();
    const ObjId drafts = *doc.put_object(ObjId::root(), "drafts", ObjType::Map);
    const ObjId draft = *doc.put_object(drafts, "channel-0", ObjType::Text);
    auto now = std::chrono::steady_clock::now();
    double max_us = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t n = doc.length(draft);
        (void)doc.splice_text(draft, n, 0, "a");
        now += std::chrono::seconds(2);
        state.ResumeTiming();
        const double start = thread_cpu_us();
        (*store)->after_frame(now, std::nullopt);
        const double us = thread_cpu_us() - start;
        max_us = std::max(max_us, us);
        state.PauseTiming();
        welm_ui::persist::flush(**store);
        state.ResumeTiming();
    }
    state.counters["max_cpu_us"] = max_us;
    (*store)->close();
    store->reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_StoreHandOverAfterKeystroke)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
