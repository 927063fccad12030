// The sync protocol in process, on the chat-shaped document (bench/chat_document.h):
//   BM_FirstSync10k: a copy holding the 10,000-message document (loaded from its save, as a
//     program starting from its store has it) syncs with an empty copy until both fall quiet;
//     counters: bytes and messages on the wire. compare_sync_with_reference.sh sets it beside two
//     reference peers doing the same under Node.
//   BM_OneNewMessage10k: two copies in sync; one adds a message and they sync again: what a
//     change costs once the copies are in step (it should not grow with the document).
#include <benchmark/benchmark.h>

#include <string>

#include "automerge_doc/bench/chat_document.h"
#include "automerge_doc/document.h"
#include "automerge_doc/sync.h"

namespace {

using namespace automerge_doc;

struct Wire {
    std::size_t bytes = 0;
    std::size_t messages = 0;
};

// Until neither side has anything to say.
bool sync(Document& a, Document& b, SyncState& sa, SyncState& sb, Wire& wire) {
    for (int round = 0; round < 20; ++round) {
        auto ab = generate_sync_message(a, sa);
        if (ab) {
            wire.bytes += ab->size();
            ++wire.messages;
            if (!receive_sync_message(b, sb, *ab)) return false;
        }
        auto ba = generate_sync_message(b, sb);
        if (ba) {
            wire.bytes += ba->size();
            ++wire.messages;
            if (!receive_sync_message(a, sa, *ba)) return false;
        }
        if (!ab && !ba) return true;
    }
    return false;
}

const Bytes& chat_save() {
    static const Bytes saved = bench::build_chat().doc.save();
    return saved;
}

Document load_as(std::uint8_t actor) {
    Options options;
    options.actor = Bytes(16, actor);
    return std::move(*Document::load(chat_save(), options));
}

void BM_FirstSync10k(benchmark::State& state) {
    Wire wire;
    for (auto _ : state) {
        state.PauseTiming();
        Document full = load_as(0x01);
        Options options;
        options.actor = Bytes(16, 0x02);
        Document empty = Document::create(options);
        if (state.range(0)) {
            (void)empty.put(ObjId::root(), "own", std::string("seeded"));
            empty.commit();
        }
        SyncState sf, se;
        wire = {};
        state.ResumeTiming();
        if (!sync(full, empty, sf, se, wire)) state.SkipWithError("no quiet");
        state.PauseTiming();
        if (empty.heads() != full.heads()) state.SkipWithError("heads differ");
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(wire.bytes);
    state.counters["messages"] = static_cast<double>(wire.messages);
}
BENCHMARK(BM_FirstSync10k)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime()
    ->Arg(0)
    ->Arg(1);

void BM_OneNewMessage10k(benchmark::State& state) {
    Document a = load_as(0x01);
    Document b = load_as(0x02);
    SyncState sa, sb;
    Wire wire;
    if (!sync(a, b, sa, sb, wire)) state.SkipWithError("no quiet");
    const ObjId messages = std::get<ObjRef>(**a.get(ObjId::root(), "messages")).id;
    const ObjId channel = std::get<ObjRef>(**a.get(messages, "channel-0")).id;
    int i = 0;
    for (auto _ : state) {
        const ObjId m = *a.insert_object(channel, a.length(channel), ObjType::Map);
        (void)a.put(m, "id", "new-" + std::to_string(i++));
        (void)a.splice_text(*a.put_object(m, "text", ObjType::Text), 0, 0, "one more message");
        a.commit();
        wire = {};
        if (!sync(a, b, sa, sb, wire)) state.SkipWithError("no quiet");
    }
    state.counters["bytes"] = static_cast<double>(wire.bytes);
    state.counters["messages"] = static_cast<double>(wire.messages);
}
BENCHMARK(BM_OneNewMessage10k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
