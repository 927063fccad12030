// The per-frame sync of a window whose open channel has a long history: the first sync of a
// window opening on it, a frame with nothing new, a frame after a message arrived in the open
// channel, and one after a reaction to an old message. 10,000 and 100,000 messages in the one
// channel.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "app/chat_app.h"
#include "app/sync.h"
#include "doc/bench/history.h"
#include "doc/messages.h"

namespace {

struct World {
    chat::bench::History history;
    chat::ChatApp app;
};

World& world(std::size_t messages) {
    static std::map<std::size_t, std::unique_ptr<World>> built;
    auto& slot = built[messages];
    if (!slot) {
        slot = std::make_unique<World>(World{chat::bench::build_history(messages, 1), chat::initial_app_state()});
        chat::ChatApp& app = slot->app;
        app.startup.live_app = true;
        app.identity.local_user = chat::LocalUser{slot->history.local_user, "You", "Y", 3};
        app.selection.selected_workspace = slot->history.workspace;
        app.selection.context_workspace = slot->history.workspace;
        app.selection.selected_channel = slot->history.channels[0];
        app.selection.open_thread.reset();
        chat::sync_frame(app, slot->history.doc);
    }
    return *slot;
}

// The first sync of a window that opens on the long history (what the first frame reads).
void BM_SyncFirst(benchmark::State& state) {
    World& w = world(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<chat::ChatApp>(chat::initial_app_state());
        app->startup.live_app = true;
        app->identity.local_user = w.app.identity.local_user;
        app->selection.selected_workspace = w.app.selection.selected_workspace;
        app->selection.context_workspace = w.app.selection.context_workspace;
        app->selection.selected_channel = w.app.selection.selected_channel;
        app->selection.open_thread.reset();
        state.ResumeTiming();
        chat::sync_frame(*app, w.history.doc);
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SyncFirst)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SyncNothingNew(benchmark::State& state) {
    World& w = world(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) chat::sync_frame(w.app, w.history.doc);
}
BENCHMARK(BM_SyncNothingNew)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SyncAfterNewMessage(benchmark::State& state) {
    World& w = world(static_cast<std::size_t>(state.range(0)));
    static std::size_t sent = 0;
    chat::Message m;
    m.author = "u_joren";
    m.ts = 1'782'600'000;
    m.text = "a message from elsewhere";
    for (auto _ : state) {
        state.PauseTiming();
        (void)chat::insert_message(w.history.doc, w.history.channels[0], "m_sync" + std::to_string(++sent), m);
        w.history.doc.commit();
        state.ResumeTiming();
        chat::sync_frame(w.app, w.history.doc);
    }
}
BENCHMARK(BM_SyncAfterNewMessage)->Arg(10'000)->Arg(100'000)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_SyncAfterReaction(benchmark::State& state) {
    World& w = world(static_cast<std::size_t>(state.range(0)));
    static std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string id = chat::bench::history_message_id(++n * 97 % static_cast<std::size_t>(state.range(0)));
        (void)chat::add_reaction(w.history.doc, w.history.channels[0], id, "\xF0\x9F\x9A\x80",
                                 "u_r" + std::to_string(n));
        w.history.doc.commit();
        state.ResumeTiming();
        chat::sync_frame(w.app, w.history.doc);
    }
}
BENCHMARK(BM_SyncAfterReaction)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
