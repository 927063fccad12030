// What a frame costs the AT-SPI bridge while a client listens: the window's access tree made
// into a snapshot, and the events between two snapshots, for a chat-sized window (60 targets)
// over message lists of growing length (the tree lists every top-level message).
#include <benchmark/benchmark.h>

#include <string>

#include "welm_ui/atspi/snapshot.h"

namespace {

using namespace welm_ui;

// Builds a window of 60 targets, every third one a list item and the rest buttons, stacked 30 px
// apart, then a Messages list with `messages` items. Message ids come from their index, so a tree
// built for n and one built for n + 1 share the keys of their first n messages.
a11y::AccessNode window_tree(int messages) {
    a11y::AccessNode root;
    root.role = a11y::role::window;
    root.label = "Chat";
    for (int i = 0; i < 60; ++i) {
        a11y::AccessNode target;
        target.role = i % 3 == 0 ? a11y::role::list_item : a11y::role::button;
        target.label = "Channel or control " + std::to_string(i);
        target.semantic_id = "chat.channel:c_" + std::to_string(i);
        target.key = a11y::node_key({target.semantic_id});
        target.bounds = Rect{0, 30.0 * i, 240, 30.0 * i + 28};
        root.children.push_back(std::move(target));
    }
    a11y::AccessNode list;
    list.role = a11y::role::list;
    list.label = "Messages";
    list.key = a11y::node_key({"message-list"});
    for (int i = 0; i < messages; ++i) {
        a11y::AccessNode message;
        message.role = a11y::role::list_item;
        const std::string id = "m_" + std::to_string(i);
        message.label = "Ada Lovelace: a message of ordinary length, number " + std::to_string(i);
        message.key = a11y::node_key({id, "message"});
        list.children.push_back(std::move(message));
    }
    root.children.push_back(std::move(list));
    return root;
}

// Snapshots the tree as a 1280x800 window named "Chat"; every other SnapshotInput field keeps its
// default.
atspi::Snapshot snapshot_of(const a11y::AccessNode& tree) {
    atspi::SnapshotInput input;
    input.application_name = "Chat";
    input.window = &tree;
    input.window_rect = Rect{0, 0, 1280, 800};
    return atspi::build_snapshot(input);
}

void BM_BuildSnapshot(benchmark::State& state) {
    const a11y::AccessNode tree = window_tree(static_cast<int>(state.range(0)));
    // The tree is built once outside the loop, so only build_snapshot is timed; DoNotOptimize
    // stops the result from being thrown away.
    for (auto _ : state) benchmark::DoNotOptimize(snapshot_of(tree));
}
BENCHMARK(BM_BuildSnapshot)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_DiffOneNewMessage(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Both snapshots are built before timing starts. The second tree differs only by one message
    // appended at the end, so each iteration times diff for a single new list item at 100, 1,000
    // and 10,000 messages.
    const atspi::Snapshot before = snapshot_of(window_tree(n));
    const atspi::Snapshot after = snapshot_of(window_tree(n + 1));
    for (auto _ : state) benchmark::DoNotOptimize(atspi::diff(before, after));
}
BENCHMARK(BM_DiffOneNewMessage)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

// BENCHMARK_MAIN supplies main for this benchmark binary.
BENCHMARK_MAIN();
