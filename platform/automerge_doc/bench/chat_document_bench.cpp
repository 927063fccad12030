// The chat-shaped document (bench/chat_document.h): building it, reading every message back the
// way the chat's readers do each frame, a keystroke in a draft, saving and loading it.
// bench/compare_with_reference.sh compares saving and loading with the reference library.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "automerge_doc/bench/chat_document.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/document.h"

namespace {

using namespace automerge_doc;

using bench::build_chat;
using bench::kMessages;
using Built = bench::ChatDocument;

ObjId obj_of(const Result<std::optional<Value>>& v) { return std::get<ObjRef>(**v).id; }

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_BuildChatDocument(benchmark::State& state) {
    std::size_t ops = 0;
    for (auto _ : state) {
        Built b = build_chat();
        ops = b.ops;
        benchmark::DoNotOptimize(b.doc.heads());
    }
    state.counters["ops"] = static_cast<double>(ops);
    state.counters["ops_per_s"] =
        benchmark::Counter(static_cast<double>(ops), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
}
BENCHMARK(BM_BuildChatDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reads every message the way the chat's readers do: keys of the channel map, each list by
// index, each field by key, the text, and every reaction.
void BM_ReadAllMessages(benchmark::State& state) {
    static Built b = build_chat();
    const Document& doc = b.doc;
    std::size_t reads = 0;
    for (auto _ : state) {
        reads = 0;
        std::size_t bytes = 0;
        const ObjId messages = obj_of(doc.get(ObjId::root(), "messages"));
        for (const std::string& channel : doc.keys(messages)) {
            const ObjId list = obj_of(doc.get(messages, channel));
            const std::size_t n = doc.length(list);
            reads += 3;
            for (std::size_t i = 0; i < n; ++i) {
                const ObjId m = obj_of(doc.get(list, i));
                for (const char* key : {"id", "author", "ts", "parent", "edited"}) {
                    auto v = doc.get(m, key);
                    benchmark::DoNotOptimize(v);
                }
                bytes += doc.text(obj_of(doc.get(m, "text")))->size();
                const ObjId reactions = obj_of(doc.get(m, "reactions"));
                const std::size_t rn = doc.length(reactions);
                for (std::size_t r = 0; r < rn; ++r) {
                    const ObjId e = obj_of(doc.get(reactions, r));
                    benchmark::DoNotOptimize(doc.get(e, "emoji"));
                    benchmark::DoNotOptimize(doc.get(e, "user"));
                    reads += 3;
                }
                reads += 10;
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["reads_per_walk"] = static_cast<double>(reads);
    state.counters["reads_per_s"] =
        benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["messages_per_s"] =
        benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
}
BENCHMARK(BM_ReadAllMessages)->Unit(benchmark::kMillisecond);

// bench/compare_with_reference.sh measures saving a loaded document against the reference, with
// memory; this one saves the document as built.
void BM_SaveChatDocument(benchmark::State& state) {
    static Built b = build_chat();
    std::size_t size = 0;
    for (auto _ : state) {
        const Bytes saved = b.doc.save();
        size = saved.size();
        benchmark::DoNotOptimize(saved.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["ops_per_s"] =
        benchmark::Counter(static_cast<double>(b.ops), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveChatDocument)->Unit(benchmark::kMillisecond);

void BM_LoadChatDocument(benchmark::State& state) {
    static Built b = build_chat();
    static const Bytes saved = b.doc.save();
    double heap_mb = 0;
    for (auto _ : state) {
        const auto before = mallinfo2().uordblks;
        auto doc = Document::load(saved);
        if (!doc) state.SkipWithError(doc.error().message.c_str());
        heap_mb = static_cast<double>(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(doc);
    }
    state.counters["doc_heap_mb"] = heap_mb;
    state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
    state.counters["ops_per_s"] =
        benchmark::Counter(static_cast<double>(b.ops), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadChatDocument)->Unit(benchmark::kMillisecond);

// The history check a load leaves to a thread of its own: every change rebuilt from the op
// columns and hashed, and the heads compared, for chat documents of 10,000 and 100,000
// messages. Its time should grow with the document, not faster.
void BM_HistoryCheck(benchmark::State& state) {
    struct Saved {
        Bytes bytes;
        std::size_t ops;
    };
    static std::map<int, Saved> saved;
    const int messages = static_cast<int>(state.range(0));
    if (!saved.count(messages)) {
        Built b = build_chat(messages);
        saved[messages] = Saved{b.doc.save(), b.ops};
    }
    const Saved& s = saved[messages];
    auto chunk = codec::read_chunk(s.bytes);
    if (!chunk) {
        state.SkipWithError(chunk.error().message.c_str());
        return;
    }
    DecodeLimits limits;  // the row budget a load gives a file this long
    limits.max_rows = std::max(LoadOptions::kMinRows, s.bytes.size() * LoadOptions::kRowsPerByte);
    auto sections = decode_document_sections(chunk->contents(), limits);
    if (!sections) {
        state.SkipWithError(sections.error().message.c_str());
        return;
    }
    std::size_t decoded = 0;
    RebuildOptions options;
    options.rows_decoded = &decoded;
    for (auto _ : state) {
        auto ok = rebuild_changes(
            *sections,
            [](std::size_t, Change&&, const ChangeHash& hash) -> Result<void> {
                benchmark::DoNotOptimize(hash);
                return {};
            },
            options);
        if (!ok) state.SkipWithError(ok.error().message.c_str());
    }
    state.counters["ops"] = static_cast<double>(s.ops);
    state.counters["rows_read_per_op"] = static_cast<double>(decoded) / static_cast<double>(s.ops);
    state.counters["ops_per_s"] = benchmark::Counter(static_cast<double>(s.ops),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HistoryCheck)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One keystroke in a draft of a long-lived document: a one-code-point splice, then the heads
// and the draft's text. The draft is cleared every 100 characters.
void BM_DraftKeystroke(benchmark::State& state) {
    static Built b = build_chat();
    Document& doc = b.doc;
    const ObjId drafts = *doc.put_object(ObjId::root(), "drafts", ObjType::Map);
    const ObjId draft = *doc.put_object(drafts, "channel-0", ObjType::Text);
    for (auto _ : state) {
        const std::size_t n = doc.length(draft);
        if (n == 100) {
            (void)doc.splice_text(draft, 0, n, "");
        } else {
            (void)doc.splice_text(draft, n, 0, "a");
        }
        benchmark::DoNotOptimize(doc.heads());
        benchmark::DoNotOptimize(doc.text(draft));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DraftKeystroke);

}  // namespace

BENCHMARK_MAIN();
