// Reading a channel a page at a time, as an agent reads it through the automation interface:
// the newest 200 root messages of a channel of 100,000 messages (replies and reactions among
// them, as the long-history benchmarks write them), a page from the middle of that history, the
// newest message by its address, and the change watch's look after one new message.
// The pages are the figures the interface promises to keep under 20 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "actions/change_digest.h"
#include "actions/resources.h"
#include "doc/bench/history.h"
#include "doc/messages.h"

namespace {

constexpr std::size_t kMessages = 100'000;

chat::bench::History& history() {
    static std::unique_ptr<chat::bench::History> built;
    if (!built) built = std::make_unique<chat::bench::History>(chat::bench::build_history(kMessages, 1));
    return *built;
}

chat::ResourceContext context(const chat::bench::History& h) {
    return chat::ResourceContext{h.local_user, h.workspace, {}};
}

void resolve(benchmark::State& state, const std::string& address, std::size_t children) {
    chat::bench::History& h = history();
    for (auto _ : state) {
        auto page = chat::resolve_resource(context(h), h.doc, address);
        if (!page || page->children.size() < children) {
            state.SkipWithError("the page is not there");
            break;
        }
        benchmark::DoNotOptimize(page);
    }
}

void BM_ChannelPageNewest200(benchmark::State& state) {
    resolve(state, "chat.channel:" + history().channels[0] + "?limit=200", 200);
}
BENCHMARK(BM_ChannelPageNewest200)->Unit(benchmark::kMillisecond);

// The first root message from half way through the history.
std::string middle_root() {
    chat::bench::History& h = history();
    for (std::size_t i = kMessages / 2; i < kMessages; ++i) {
        const std::string id = chat::bench::history_message_id(i);
        const auto message = chat::resolve_resource(context(h), h.doc, "chat.message:" + id);
        if (message && message->details &&
            message->details->find("\"parent\":null") != std::string::npos) {
            return id;
        }
    }
    return {};
}

// 200 roots before a message half way through: found through the index of messages, with their
// replies counted from it, so that nothing after the page is read.
void BM_ChannelPageMiddle200(benchmark::State& state) {
    resolve(state,
            "chat.channel:" + history().channels[0] + "?before=" + middle_root() + "&limit=200",
            200);
}
BENCHMARK(BM_ChannelPageMiddle200)->Unit(benchmark::kMillisecond);

// The newest page read again after each new message, which the index of messages takes in
// without walking the channel again.
void BM_ChannelPageNewest200AfterAMessage(benchmark::State& state) {
    chat::bench::History& h = history();
    const std::string address = "chat.channel:" + h.channels[0] + "?limit=200";
    std::size_t sent = 0;
    chat::Message m;
    m.author = h.local_user;
    m.text = "one more";
    for (auto _ : state) {
        state.PauseTiming();
        (void)chat::insert_message(h.doc, h.channels[0], "m_page_" + std::to_string(++sent), m);
        h.doc.commit();
        state.ResumeTiming();
        benchmark::DoNotOptimize(chat::resolve_resource(context(h), h.doc, address));
    }
}
BENCHMARK(BM_ChannelPageNewest200AfterAMessage)->Unit(benchmark::kMillisecond);

void BM_NewestMessageDetails(benchmark::State& state) {
    resolve(state, "chat.message:" + chat::bench::history_message_id(kMessages - 1), 0);
}
BENCHMARK(BM_NewestMessageDetails)->Unit(benchmark::kMillisecond);

// One message sent, then the look that tells it: the changed list is walked once.
void BM_ChangeWatchAfterOneMessage(benchmark::State& state) {
    chat::bench::History& h = history();
    chat::ChangeWatch watch;
    (void)watch.look(h.doc);
    std::size_t sent = 0;
    chat::Message m;
    m.author = h.local_user;
    m.text = "one more";
    for (auto _ : state) {
        state.PauseTiming();
        (void)chat::insert_message(h.doc, h.channels[0], "m_watch_" + std::to_string(++sent), m);
        h.doc.commit();
        state.ResumeTiming();
        benchmark::DoNotOptimize(watch.look(h.doc));
    }
}
BENCHMARK(BM_ChangeWatchAfterOneMessage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
