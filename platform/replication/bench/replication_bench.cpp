// Replication over real QUIC on the loopback interface, two copies in one process with their UI
// sides driven from the benchmark's thread:
//   BM_FirstSyncOverLoopback10k: a copy holding the benchmarks' chat document (10,000 messages,
//     loaded from its save as a program starting from its store has it) and an empty copy that
//     list each other start; timed until the empty copy's heads are the full one's. Counters:
//     sync message bytes both ways, how many messages, and the bytes of the UDP datagrams both
//     sent (what crossed the loopback interface). compare_with_reference.sh sets it
//     beside two reference peers syncing the same file under Node. Every change of the document
//     is signed and the empty copy verifies each before it takes the document.
//   BM_FirstSyncInMemory10k(Unsigned): the same through the transport in memory, so that the
//     work of the copies shows apart from the network's.
//   BM_FloodMemory: what a flood of messages leaves each copy holding; see there.
//   BM_WorstFrame*: the longest frame of a copy receiving a flood, a long history or one large
//     message; see there.
//   BM_FirstSyncOverLoopback10kUnsigned: the same with a document of unsigned changes, which the
//     empty copy takes unchecked: what signing and verifying add is the difference.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <algorithm>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "automerge_doc/bench/chat_document.h"
#include "automerge_doc/document.h"
#include "peer_endpoint/kept_signer.h"
#include "replication/memory_transport.h"
#include "replication/replication.h"
#include "replication/signatures.h"

namespace {

namespace fs = std::filesystem;
using namespace replication;
using automerge_doc::Bytes;
using automerge_doc::Document;

// Every change signed, as a copy's own changes are, so that the empty copy takes them; or none,
// for the same sync without signatures.
const Bytes& chat_save(bool signed_changes) {
    static const Bytes saved =
        automerge_doc::bench::build_chat(automerge_doc::bench::kMessages,
                                         change_signer(*peer_endpoint::KeptSigner::generate()))
            .doc.save();
    static const Bytes unsigned_saved =
        automerge_doc::bench::build_chat(automerge_doc::bench::kMessages).doc.save();
    return signed_changes ? saved : unsigned_saved;
}

// Every change of `doc`, from its heads back.
std::vector<automerge_doc::ChangeHash> all_changes(Document& doc) {
    std::vector<automerge_doc::ChangeHash> out = doc.heads();
    std::set<automerge_doc::ChangeHash> seen(out.begin(), out.end());
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (const automerge_doc::ChangeHash& dep : doc.change_deps(out[i])) {
            if (seen.insert(dep).second) out.push_back(dep);
        }
    }
    return out;
}

struct Side {
    explicit Side(const fs::path& root, const std::string& name) : data(root / name) {
        fs::create_directories(data);
        blobs = std::make_shared<ostra::FsBlobStore>(root / (name + "-blobs"), 32u << 20,
                                                     256u << 20, 64, 128);
    }
    void start(ChangeRules rules, const std::shared_ptr<MemoryNetwork>& network) {
        Options options;
        if (network) options.transport = network->transport();
        options.data_dir = data;
        options.log = [](const std::string&) {};
        options.blobs = blobs;
        options.rules = std::move(rules);
        replication = std::move(*Replication::start(std::move(options)));
    }
    void frame() {
        replication->before_frame(doc);
        replication->after_frame(doc);
    }
    fs::path data;
    std::shared_ptr<ostra::FsBlobStore> blobs;
    Document doc = Document::create();
    std::unique_ptr<Replication> replication;
};

void first_sync(benchmark::State& state, bool signed_changes, bool in_memory = false) {
    Traffic traffic;
    for (auto _ : state) {
        state.PauseTiming();
        char pattern[] = "/tmp/replication-bench-XXXXXX";
        const fs::path root = ::mkdtemp(pattern);
        {
            Side full(root, "full");
            Side empty(root, "empty");
            full.doc = std::move(*Document::load(chat_save(signed_changes)));
            std::ofstream(full.data / "peers")
                << *sync_ticket_for(empty.data, std::nullopt) << "\n";
            std::ofstream(empty.data / "peers")
                << *sync_ticket_for(full.data, std::nullopt) << "\n";
            const auto wanted = full.doc.heads();
            // Unsigned, the changes are taken as the fixed ones are: without a check.
            ChangeRules rules;
            if (!signed_changes) rules.unsigned_allowed = all_changes(full.doc);
            const auto network = in_memory ? MemoryNetwork::create() : nullptr;
            full.start({}, network);
            empty.start(std::move(rules), network);
            state.ResumeTiming();
            while (empty.doc.heads() != wanted) {
                full.frame();
                empty.frame();
            }
            state.PauseTiming();
            const Traffic a = full.replication->traffic();
            const Traffic b = empty.replication->traffic();
            traffic.sync_bytes_sent = a.sync_bytes_sent + b.sync_bytes_sent;
            traffic.sync_messages_sent = a.sync_messages_sent + b.sync_messages_sent;
            traffic.wire_bytes_sent = a.wire_bytes_sent + b.wire_bytes_sent;
        }
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(traffic.sync_bytes_sent);
    state.counters["messages"] = static_cast<double>(traffic.sync_messages_sent);
    if (!in_memory) state.counters["wire_bytes"] = static_cast<double>(traffic.wire_bytes_sent);
}

void BM_FirstSyncOverLoopback10k(benchmark::State& state) {
    first_sync(state, true);
}
BENCHMARK(BM_FirstSyncOverLoopback10k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FirstSyncInMemory10k(benchmark::State& state) {
    first_sync(state, true, true);
}
BENCHMARK(BM_FirstSyncInMemory10k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FirstSyncInMemory10kUnsigned(benchmark::State& state) {
    first_sync(state, false, true);
}
BENCHMARK(BM_FirstSyncInMemory10kUnsigned)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_FirstSyncOverLoopback10kUnsigned(benchmark::State& state) {
    first_sync(state, false);
}
BENCHMARK(BM_FirstSyncOverLoopback10kUnsigned)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The bytes the allocator holds live for the program.
std::size_t heap_in_use() {
    return mallinfo2().uordblks;
}

// A copy sends `state.range(0)` messages, one per frame, each a change of its own as a person
// sending them one by one makes, to a copy that lists it (through the transport in memory, so
// that only the copies' own keeping shows). Each copy saves what changed every 30 frames, as the
// program's store does once a second at 30 messages a second. Once done, what each copy holds
// (its document and its replication) is set beside what the same document takes loaded afresh.
// Counters, for the receiver and the sender: the ratio held / fresh, the bytes held per message
// beyond the fresh load, and how much of it the replication holds apart from the document.
void BM_FloodMemory(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    constexpr int kSaveEvery = 30;
    std::size_t receiver_doc = 0, receiver_replication = 0;
    std::size_t sender_doc = 0, sender_replication = 0;
    std::size_t fresh_bytes = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/replication-bench-XXXXXX";
        const fs::path root = ::mkdtemp(pattern);
        {
            const std::size_t before = heap_in_use();
            Side receiver(root, "receiver");
            Side sender(root, "sender");
            std::ofstream(sender.data / "peers")
                << *sync_ticket_for(receiver.data, std::nullopt) << "\n";
            std::ofstream(receiver.data / "peers")
                << *sync_ticket_for(sender.data, std::nullopt) << "\n";
            sign_changes(sender.doc, *peer_endpoint::KeptSigner::open(sender.data / "sync-key"));
            const auto network = MemoryNetwork::create();
            sender.start({}, network);
            receiver.start({}, network);
            using automerge_doc::ObjId;
            using automerge_doc::ObjType;
            const ObjId channels = *sender.doc.put_object(ObjId::root(), "messages", ObjType::Map);
            const ObjId list = *sender.doc.put_object(channels, "c_general", ObjType::List);
            sender.doc.commit();
            for (int i = 0; i < messages; ++i) {
                const ObjId message =
                    *sender.doc.insert_object(list, sender.doc.length(list), ObjType::Map);
                (void)sender.doc.put(message, "author", std::string("u_sender"));
                (void)sender.doc.put(message, "text",
                                     "message number " + std::to_string(i) + " of the flood");
                sender.doc.commit();
                sender.frame();
                receiver.frame();
                if (i % kSaveEvery == kSaveEvery - 1) {
                    (void)sender.doc.save_incremental();
                    (void)receiver.doc.save_incremental();
                }
            }
            const auto wanted = sender.doc.heads();
            while (receiver.doc.heads() != wanted) {
                sender.frame();
                receiver.frame();
            }
            (void)sender.doc.save_incremental();
            (void)receiver.doc.save_incremental();
            // Each part let go in turn: what it held is what the heap gives back.
            const std::size_t held = heap_in_use() - before;
            receiver.replication.reset();
            const std::size_t after_receiver_replication = heap_in_use() - before;
            sender.replication.reset();
            const std::size_t after_replications = heap_in_use() - before;
            const Bytes saved = receiver.doc.save();
            { Document gone = std::move(sender.doc); }
            const std::size_t after_sender_doc = heap_in_use() - before - saved.capacity();
            receiver_replication = held - after_receiver_replication;
            sender_replication = after_receiver_replication - after_replications;
            sender_doc = after_replications - after_sender_doc;
            receiver_doc = after_sender_doc;
            const std::size_t before_fresh = heap_in_use();
            Document fresh = *Document::load(saved);
            (void)fresh.heads();  // its history checked, as a started program's is
            fresh_bytes = heap_in_use() - before_fresh;
        }
        fs::remove_all(root);
    }
    const auto fresh = static_cast<double>(fresh_bytes);
    const auto report = [&](const std::string& side, std::size_t doc, std::size_t replication) {
        const auto held = static_cast<double>(doc + replication);
        state.counters[side + "_held_per_fresh"] = held / fresh;
        state.counters[side + "_extra_bytes_per_message"] = (held - fresh) / messages;
        state.counters[side + "_replication_bytes_per_message"] =
            static_cast<double>(replication) / messages;
    };
    report("receiver", receiver_doc, receiver_replication);
    report("sender", sender_doc, sender_replication);
    state.counters["fresh_bytes_per_message"] = fresh / messages;
}
BENCHMARK(BM_FloodMemory)->Arg(3000)->Arg(18000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The longest frame of a copy receiving what another copy holds or sends (through the transport
// in memory): each frame is the copy's before_frame and after_frame, the replication's whole
// share of a window's frame; a window painting at 60 Hz has about 16 ms for everything. Counters:
// the longest frame and how many frames it took until both copies had the same heads.
struct FrameWatch {
    double worst_ms = 0;
    std::size_t frames = 0;
    void frame(Side& side) {
        const auto start = std::chrono::steady_clock::now();
        side.frame();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        worst_ms = std::max(worst_ms, took.count());
        ++frames;
    }
};

// `fill` writes the sender's document (signed) before the copies connect, or, with
// `each_frame`, one change per frame while they run (`count` frames).
void worst_frame(benchmark::State& state, const std::function<void(Document&)>& fill,
                 const std::function<void(Document&, int)>& each_frame = {}, int count = 0) {
    FrameWatch watch;
    for (auto _ : state) {
        char pattern[] = "/tmp/replication-bench-XXXXXX";
        const fs::path root = ::mkdtemp(pattern);
        {
            Side sender(root, "sender");
            Side receiver(root, "receiver");
            std::ofstream(sender.data / "peers")
                << *sync_ticket_for(receiver.data, std::nullopt) << "\n";
            std::ofstream(receiver.data / "peers")
                << *sync_ticket_for(sender.data, std::nullopt) << "\n";
            sign_changes(sender.doc, *peer_endpoint::KeptSigner::open(sender.data / "sync-key"));
            if (fill) fill(sender.doc);
            const auto network = MemoryNetwork::create();
            sender.start({}, network);
            receiver.start({}, network);
            for (int i = 0; i < count; ++i) {
                each_frame(sender.doc, i);
                sender.frame();
                watch.frame(receiver);
            }
            while (receiver.doc.heads() != sender.doc.heads()) {
                sender.frame();
                watch.frame(receiver);
            }
        }
        fs::remove_all(root);
    }
    state.counters["worst_frame_ms"] = watch.worst_ms;
    state.counters["frames"] = static_cast<double>(watch.frames);
}

using automerge_doc::ObjId;
using automerge_doc::ObjType;

// Messages of about 40 bytes in one list, each its own change.
struct Messages {
    std::optional<ObjId> list;
    void add(Document& doc, int i) {
        if (!list) {
            list = *doc.put_object(ObjId::root(), "messages", ObjType::List);
            doc.commit();
        }
        const ObjId message = *doc.insert_object(*list, doc.length(*list), ObjType::Map);
        (void)doc.put(message, "text", "message number " + std::to_string(i) + " of the flood");
        doc.commit();
    }
};

// A flood: one message per sender frame.
void BM_WorstFrameFlood(benchmark::State& state) {
    auto messages = std::make_shared<Messages>();
    worst_frame(
        state, {}, [messages](Document& doc, int i) { messages->add(doc, i); },
        static_cast<int>(state.range(0)));
}
BENCHMARK(BM_WorstFrameFlood)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A first sync of a long history, each message its own change.
void BM_WorstFrameFirstSync(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    worst_frame(state, [count](Document& doc) {
        Messages messages;
        for (int i = 0; i < count; ++i) messages.add(doc, i);
    });
}
BENCHMARK(BM_WorstFrameFirstSync)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One valid sync message of about 100 MiB: a hundred changes of 1 MiB of text each.
void BM_WorstFrameLargeMessage(benchmark::State& state) {
    worst_frame(state, [](Document& doc) {
        std::string text(1 << 20, 'x');
        for (int i = 0; i < 100; ++i) {
            text[static_cast<std::size_t>(i)] = 'y';
            (void)doc.put(ObjId::root(), "k" + std::to_string(i), text);
            doc.commit();
        }
    });
}
BENCHMARK(BM_WorstFrameLargeMessage)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
