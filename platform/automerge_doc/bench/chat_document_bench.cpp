// A chat-shaped document: 10,000 messages over 10 channels, each a map with strings, integers,
// a text object and a reactions list, one change per message. Measures building it and reading
// every message back the way the chat's readers do each frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "automerge_doc/document.h"

namespace {

using namespace automerge_doc;

constexpr int kChannels = 10;
constexpr int kMessages = 10'000;

struct Built {
    Document doc;
    std::size_t ops = 0;
};

std::string message_text(int i) {
    // About 60 code points, a few of them outside ASCII.
    return "Message " + std::to_string(i) +
           ": the build is green again, caf\xC3\xA9 at ten? \xF0\x9F\x91\x8D see the notes";
}

std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

ObjId obj_of(const Result<std::optional<Value>>& v) {
    return std::get<ObjRef>(**v).id;
}

Built build_chat() {
    Options options;
    options.actor = Bytes(16, 0x42);
    options.clock_seconds = [] { return std::int64_t{1'700'000'000}; };
    Built b{Document::create(std::move(options))};
    Document& doc = b.doc;
    const ObjId messages = *doc.put_object(ObjId::root(), "messages", ObjType::Map);
    std::vector<ObjId> channels;
    for (int c = 0; c < kChannels; ++c) {
        channels.push_back(*doc.put_object(messages, "channel-" + std::to_string(c), ObjType::List));
    }
    b.ops = 1 + kChannels;
    doc.commit();
    for (int i = 0; i < kMessages; ++i) {
        const ObjId& list = channels[static_cast<std::size_t>(i % kChannels)];
        const ObjId m = *doc.insert_object(list, doc.length(list), ObjType::Map);
        (void)doc.put(m, "id", "msg-" + std::to_string(i));
        (void)doc.put(m, "author", std::string(i % 3 ? "user-alice" : "user-bob"));
        (void)doc.put(m, "ts", std::int64_t{1'700'000'000} + i);
        (void)doc.put(m, "parent", std::string());
        (void)doc.put(m, "edited", false);
        const ObjId text = *doc.put_object(m, "text", ObjType::Text);
        const std::string body = message_text(i);
        (void)doc.splice_text(text, 0, 0, body);
        const ObjId reactions = *doc.put_object(m, "reactions", ObjType::List);
        (void)doc.put_object(m, "mentions", ObjType::List);
        b.ops += 9 + code_points(body);
        for (int r = 0; r < i % 3; ++r) {
            const ObjId e = *doc.insert_object(reactions, static_cast<std::size_t>(r), ObjType::Map);
            (void)doc.put(e, "emoji", std::string("\xF0\x9F\x8E\x89"));
            (void)doc.put(e, "user", std::string(r ? "user-alice" : "user-bob"));
            b.ops += 3;
        }
        doc.commit();
    }
    return b;
}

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
