// The framework asks for the root list and for single addresses; every request reads the
// document again. Measures the root list of the demo data and of a large document (the answer
// stays bounded, the reading does not), and the resolution of a reaction on the last message of
// a long channel, which reads every message before it.
#include <benchmark/benchmark.h>

#include <string>

#include "actions/resources.h"
#include "doc/messages.h"
#include "doc/seed.h"
#include "doc/structure.h"

namespace {

using chat::Document;

Document make_doc() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes(16, 0x42);
    options.clock_seconds = [] { return std::int64_t{1'782'477'600}; };
    return Document::create(std::move(options));
}

chat::ResourceContext context() {
    return chat::ResourceContext{"u_me", "ws_acme", {}};
}

void BM_RootsDemo(benchmark::State& state) {
    Document doc = make_doc();
    (void)chat::seed_demo_data(doc);
    doc.commit();
    for (auto _ : state) benchmark::DoNotOptimize(chat::resource_roots(context(), doc));
}
BENCHMARK(BM_RootsDemo);

// 20 workspaces of 40 channels and 4 categories each, 200 users.
void BM_RootsLarge(benchmark::State& state) {
    Document doc = make_doc();
    for (int w = 0; w < 20; ++w) {
        const std::string ws = "ws_" + std::to_string(w);
        (void)chat::write_workspace(doc, ws, ws, "W", 0, static_cast<std::uint32_t>(w));
        for (int c = 0; c < 4; ++c) {
            (void)chat::write_category(doc, ws + "_cat" + std::to_string(c), ws, "Cat",
                                       static_cast<std::uint32_t>(c));
        }
        for (int c = 0; c < 40; ++c) {
            (void)chat::write_channel(doc, ws + "_c" + std::to_string(c), ws, "", "channel", "",
                                      c % 8 == 0, static_cast<std::uint32_t>(c));
        }
    }
    for (int u = 0; u < 200; ++u) {
        (void)chat::write_user(doc, "u_" + std::to_string(u), "User", "U", 0,
                               chat::Presence::Online);
    }
    doc.commit();
    for (auto _ : state) benchmark::DoNotOptimize(chat::resource_roots(context(), doc));
}
BENCHMARK(BM_RootsLarge);

void BM_ResolveLastReaction(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Document doc = make_doc();
    (void)chat::write_workspace(doc, "ws_acme", "Acme", "A", 0, 0);
    (void)chat::write_channel(doc, "c_1", "ws_acme", "", "general", "", false, 0);
    chat::Message m;
    m.author = "u_me";
    m.text = "a message of ordinary length, about sixty characters long";
    for (int i = 0; i < n; ++i) {
        if (i == n - 1) m.reactions = {chat::Reaction{"\U0001F44D", {"u_me", "u_1"}}};
        (void)chat::insert_message(doc, "c_1", "m_" + std::to_string(i), m);
    }
    doc.commit();
    const std::string address = "chat.reaction:m_" + std::to_string(n - 1) + ":\U0001F44D";
    for (auto _ : state) {
        benchmark::DoNotOptimize(chat::resolve_resource(context(), doc, address));
    }
}
BENCHMARK(BM_ResolveLastReaction)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
