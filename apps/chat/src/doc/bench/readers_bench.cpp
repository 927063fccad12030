// The readers run every frame without a cache. Measures one call of read_messages on a channel
// of 10,000 messages and of read_channels on 500 channels, on documents laid out as the writers
// lay them out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "automerge_doc/document.h"
#include "doc/readers.h"
#include "doc/structure.h"

namespace {

using automerge_doc::ObjType;
using chat::Document;
using chat::ObjId;

constexpr int kMessages = 10'000;
constexpr int kChannels = 500;

Document make_doc() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes(16, 0x42);
    options.clock_seconds = [] { return std::int64_t{1'782'477'600}; };
    return Document::create(std::move(options));
}

ObjId must(automerge_doc::Result<ObjId> r) {
    return std::move(*r);
}

void put_str(Document& doc, const ObjId& m, const char* key, std::string value) {
    (void)doc.put(m, key, std::move(value));
}

// A channel of chat-like messages: about 60 code points of text each, a few of them outside
// ASCII; every third message without reactions, the others with one or two; every fifth with a
// mention, every seventh a thread reply, every tenth edited once, every twentieth with an image.
// Written in the message layout of insert_message (which is not used here: its duplicate check
// scans every message and would make building 10,000 of them quadratic).
Document build_channel() {
    Document doc = make_doc();
    const ObjId messages = must(doc.put_object(ObjId::root(), "messages", ObjType::Map));
    const ObjId list = must(doc.put_object(messages, "c_bench", ObjType::List));
    doc.commit();
    for (int i = 0; i < kMessages; ++i) {
        const ObjId m = must(doc.insert_object(list, doc.length(list), ObjType::Map));
        put_str(doc, m, "id", "m_" + std::to_string(1'000'000 + i) + "0123456789abcdef0123456789");
        put_str(doc, m, "author", i % 3 ? "u_vessa" : "u_joren");
        (void)doc.put(m, "ts", std::int64_t{1'782'400'000} + i);
        put_str(doc, m, "parent",
                i % 7 == 6 ? "m_" + std::to_string(1'000'000 + i - 6) : std::string());
        (void)doc.put(m, "edited", i % 10 == 9);
        const ObjId text = must(doc.put_object(m, "text", ObjType::Text));
        (void)doc.splice_text(
            text, 0, 0,
            "Message " + std::to_string(i) +
                ": the build is green again, caf\xC3\xA9 at ten? \xF0\x9F\x91\x8D see notes");
        const ObjId reactions = must(doc.put_object(m, "reactions", ObjType::List));
        for (int r = 0; r < i % 3; ++r) {
            const ObjId e =
                must(doc.insert_object(reactions, static_cast<std::size_t>(r), ObjType::Map));
            put_str(doc, e, "emoji", r ? "\xF0\x9F\x8E\x89" : "\xF0\x9F\x91\x8D");
            put_str(doc, e, "user", r ? "u_kilda" : "u_me");
        }
        const ObjId mentions = must(doc.put_object(m, "mentions", ObjType::List));
        if (i % 5 == 0) {
            const ObjId e = must(doc.insert_object(mentions, 0, ObjType::Map));
            put_str(doc, e, "user", "u_kilda");
            (void)doc.put(e, "start", std::int64_t{0});
            (void)doc.put(e, "len", std::int64_t{6});
            (void)doc.put(e, "agent", false);
        }
        const ObjId history = must(doc.put_object(m, "history", ObjType::List));
        if (i % 10 == 9) {
            const ObjId h = must(doc.insert_object(history, 0, ObjType::Map));
            (void)doc.put(h, "ts", std::int64_t{1'782'400'000} + i);
            put_str(doc, h, "text", "the text before the edit");
        }
        if (i % 20 == 19) {
            const ObjId a = must(doc.put_object(m, "attachment", ObjType::Map));
            put_str(doc, a, "kind", "image");
            put_str(doc, a, "name", "call-overlay-v3.png");
            put_str(doc, a, "blob", std::string(64, 'a'));
            (void)doc.put(a, "w", std::int64_t{640});
            (void)doc.put(a, "h", std::int64_t{360});
        }
        doc.commit();
    }
    return doc;
}

Document build_channels() {
    Document doc = make_doc();
    for (int i = 0; i < kChannels; ++i) {
        const std::string n = std::to_string(i);
        (void)chat::write_channel(doc, "c_" + n + "0123456789abcdef0123456789abcdef",
                                  "ws_" + std::to_string(i % 5), "cat_" + std::to_string(i % 25),
                                  "channel-" + n, "topic of channel " + n, i % 10 == 0,
                                  static_cast<std::uint32_t>(i / 25));
        doc.commit();
    }
    return doc;
}

void BM_ReadMessages10k(benchmark::State& state) {
    static Document doc = build_channel();
    for (auto _ : state) {
        auto messages = chat::read_messages(doc, "c_bench");
        if (messages.size() != kMessages) state.SkipWithError("wrong message count");
        benchmark::DoNotOptimize(messages);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadMessages10k)->Unit(benchmark::kMillisecond);

// The same channel as the program has it after a start: saved, then loaded as the store loads it.
void BM_ReadMessages10kLoaded(benchmark::State& state) {
    static Document doc = [] {
        Document built = build_channel();
        automerge_doc::LoadOptions options;
        options.defer_history_check = true;
        return std::move(*Document::load(built.save(), {}, options));
    }();
    for (auto _ : state) {
        auto messages = chat::read_messages(doc, "c_bench");
        if (messages.size() != kMessages) state.SkipWithError("wrong message count");
        benchmark::DoNotOptimize(messages);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadMessages10kLoaded)->Unit(benchmark::kMillisecond);

// The first read after a load, which builds every message text from its characters.
void BM_ReadMessages10kFirstRead(benchmark::State& state) {
    static const automerge_doc::Bytes saved = build_channel().save();
    automerge_doc::LoadOptions options;
    options.defer_history_check = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<Document>(std::move(*Document::load(saved, {}, options)));
        state.ResumeTiming();
        auto messages = chat::read_messages(*doc, "c_bench");
        if (messages.size() != kMessages) state.SkipWithError("wrong message count");
        benchmark::DoNotOptimize(messages);
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadMessages10kFirstRead)->Unit(benchmark::kMillisecond);

void BM_ReadChannels500(benchmark::State& state) {
    static Document doc = build_channels();
    for (auto _ : state) {
        auto channels = chat::read_channels(doc);
        if (channels.size() != kChannels) state.SkipWithError("wrong channel count");
        benchmark::DoNotOptimize(channels);
    }
    state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_ReadChannels500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
