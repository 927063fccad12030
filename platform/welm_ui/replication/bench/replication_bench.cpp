// Replication over real QUIC on the loopback interface, two copies in one process with their UI
// sides driven from the benchmark's thread:
//   BM_FirstSyncOverLoopback10k: a copy holding the benchmarks' chat document (10,000 messages,
//     loaded from its save as a program starting from its store has it) and an empty copy that
//     list each other start; timed until the empty copy's heads are the full one's. Counters:
//     sync message bytes both ways and how many messages. compare_with_reference.sh sets it
//     beside two reference peers syncing the same file under Node. Every change of the document
//     is signed and the empty copy verifies each before it takes the document.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "automerge_doc/bench/chat_document.h"
#include "automerge_doc/document.h"
#include "welm_ui/replication/replication.h"
#include "welm_ui/replication/signatures.h"

namespace {

namespace fs = std::filesystem;
using namespace welm_ui::replication;
using automerge_doc::Bytes;
using automerge_doc::Document;

// Every change signed, as a copy's own changes are, so that the empty copy takes them.
const Bytes& chat_save() {
    static const Bytes saved =
        automerge_doc::bench::build_chat(automerge_doc::bench::kMessages,
                                         change_signer(*peer_endpoint::KeptSigner::generate()))
            .doc.save();
    return saved;
}

struct Side {
    explicit Side(const fs::path& root, const std::string& name) : data(root / name) {
        fs::create_directories(data);
        blobs = std::make_shared<ostra::FsBlobStore>(root / (name + "-blobs"), 32u << 20,
                                                     256u << 20, 64, 128);
    }
    void start() {
        Options options;
        options.data_dir = data;
        options.log = [](const std::string&) {};
        options.blobs = blobs;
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

void BM_FirstSyncOverLoopback10k(benchmark::State& state) {
    Traffic traffic;
    for (auto _ : state) {
        state.PauseTiming();
        char pattern[] = "/tmp/replication-bench-XXXXXX";
        const fs::path root = ::mkdtemp(pattern);
        {
            Side full(root, "full");
            Side empty(root, "empty");
            full.doc = std::move(*Document::load(chat_save()));
            std::ofstream(full.data / "peers")
                << *sync_ticket_for(empty.data, std::nullopt) << "\n";
            std::ofstream(empty.data / "peers")
                << *sync_ticket_for(full.data, std::nullopt) << "\n";
            const auto wanted = full.doc.heads();
            full.start();
            empty.start();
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
        }
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(traffic.sync_bytes_sent);
    state.counters["messages"] = static_cast<double>(traffic.sync_messages_sent);
}
BENCHMARK(BM_FirstSyncOverLoopback10k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
