// Sending one message in a workspace with a long history: the whole road of a send from the
// interface (dispatch_chat_action: encoding, heads, the executor, validation, insertion and the
// commit), and validation plus insertion alone. 1,000, 10,000 and 100,000 messages over ten
// channels; every iteration sends one more.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "actions/constructors.h"
#include "actions/dispatch.h"
#include "doc/bench/history.h"
#include "doc/messages.h"
#include "doc/readers.h"

namespace {

// The history is spread over this many channels; every send below goes to the fourth,
// h.channels[3].
constexpr std::size_t kChannels = 10;

// Builds each history size once and keeps it for the whole process, so repeated runs of one size
// keep adding to the same document.
chat::bench::History& history(std::size_t messages) {
    static std::map<std::size_t, std::unique_ptr<chat::bench::History>> built;
    auto& slot = built[messages];
    if (!slot)
        slot =
            std::make_unique<chat::bench::History>(chat::bench::build_history(messages, kChannels));
    return *slot;
}

// "m_ffff" then n as 28 zero-padded hex digits: 34 characters plus the terminator fit in 40 bytes.
// For example, n = 26 gives m_ffff, 26 zeros, then 1a.
std::string fresh_id(std::size_t n) {
    char id[40];
    std::snprintf(id, sizeof id, "m_ffff%028zx", n);
    return id;
}

void BM_SendDispatch(benchmark::State& state) {
    chat::bench::History& h = history(static_cast<std::size_t>(state.range(0)));
    welm_ui::ActionHost host;
    // Static so ids keep rising across every run and size; a later run never resends an id already
    // in a kept history.
    static std::size_t sent = 0;
    for (auto _ : state) {
        chat::dispatch_chat_action(
            host, h.doc,
            chat::new_send_message(h.channels[3], fresh_id(++sent), h.local_user, 1'782'500'000,
                                   "a new message, sent now", std::nullopt, std::nullopt, {}));
    }
    // Checks only the last id sent, after the timed loop has ended.
    if (!chat::find_message_anywhere(h.doc, fresh_id(sent)))
        state.SkipWithError("the message was not sent");
}
BENCHMARK(BM_SendDispatch)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SendValidateAndInsert(benchmark::State& state) {
    chat::bench::History& h = history(static_cast<std::size_t>(state.range(0)));
    // Starts far above the dispatch benchmark's counter so the two benchmarks' ids stay apart in
    // the shared histories.
    static std::size_t sent = 1'000'000;
    chat::Message m;
    m.author = h.local_user;
    m.ts = 1'782'500'000;
    m.text = "a new message, sent now";
    for (auto _ : state) {
        const std::string id = fresh_id(++sent);
        if (!chat::validate_send_message(h.doc, h.channels[3], id, m.text.size(), std::nullopt,
                                         std::nullopt)) {
            state.SkipWithError("refused");
            break;
        }
        (void)chat::insert_message(h.doc, h.channels[3], id, m);
        // The commit is inside the timed loop, so it is part of each measured send.
        h.doc.commit();
    }
}
BENCHMARK(BM_SendValidateAndInsert)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
