/*
 * Tests the ActionHost's one-shot handover of its start heads and the per-thread binding slot of
 * bound_dispatch. With nothing bound, typed_action_before yields no heads and reports are dropped.
 * A bound Recorder answers the document's current heads and keeps each (before, after) pair in
 * order until taken. ScopedBinding restores the previous binding when it ends, nests, and is not
 * seen by other threads. A binding that clears the slot while it answers still finishes its call.
 */
#include "welm_ui/action_host/action_host.h"

#include <gtest/gtest.h>

#include <thread>

#include "welm_actions/executor.h"

namespace welm_ui {
namespace {

using automerge_doc::Document;
using automerge_doc::ObjId;
using welm_actions::Heads;

// Every test document uses the same fixed actor bytes, so its changes all come from one known
// actor.
Document make_doc() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{0x0a, 0x0b};
    return Document::create(std::move(options));
}

TEST(ActionHost, StartsEmptyAndHandsItsStartHeadsOutOnce) {
    ActionHost host;
    EXPECT_FALSE(host.start_heads);
    EXPECT_FALSE(host.last_action);
    EXPECT_FALSE(host.host_context);
    // With nothing set, take_action_reports gives nullopt rather than empty heads.
    EXPECT_EQ(host.take_action_reports(), std::nullopt);

    // "Some, empty" (the heads of an empty document) differs from none.
    host.start_heads = Heads{};
    // Empty heads are handed out once and the slot is then cleared, so the second take gives
    // nullopt.
    EXPECT_EQ(host.take_action_reports(), Heads{});
    EXPECT_EQ(host.take_action_reports(), std::nullopt);

    Document doc = make_doc();
    ASSERT_TRUE(doc.put(ObjId::root(), "k", true));
    host.start_heads = doc.heads();
    host.last_action = welm_actions::EncodedAction{"chat.action", {'{', '}'}};
    // The heads come back exactly as they were stored, and last_action has no part in the result.
    EXPECT_EQ(host.take_action_reports(), doc.heads());
    EXPECT_FALSE(host.start_heads);
    EXPECT_TRUE(host.last_action);  // only the start heads are taken
}

TEST(BoundDispatch, NothingBoundGivesNoHeadsAndReportsGoNowhere) {
    // This test relies on no earlier test having left a binding on this thread.
    ASSERT_EQ(bound_dispatch::bound(), nullptr);
    Document doc = make_doc();
    ASSERT_TRUE(doc.put(ObjId::root(), "k", true));
    EXPECT_EQ(bound_dispatch::typed_action_before(doc), std::nullopt);
    bound_dispatch::report_typed_action(doc, {}, doc.heads());  // no binding: no effect, no crash
}

TEST(BoundDispatch, ARecorderAnswersTheCurrentHeadsAndRecordsEachPair) {
    auto recorder = std::make_shared<bound_dispatch::Recorder>();
    Document doc = make_doc();
    {
        bound_dispatch::ScopedBinding scope(recorder);
        EXPECT_EQ(bound_dispatch::bound(), recorder);

        const auto empty = bound_dispatch::typed_action_before(doc);
        ASSERT_TRUE(empty);  // some heads, and empty: the document has no changes yet
        EXPECT_TRUE(empty->empty());

        ASSERT_TRUE(doc.put(ObjId::root(), "a", true));
        const auto before = bound_dispatch::typed_action_before(doc);  // commits the pending put
        ASSERT_TRUE(before);
        // One put on a fresh document gives exactly one head.
        EXPECT_EQ(before->size(), 1u);
        ASSERT_TRUE(doc.put(ObjId::root(), "b", true));
        const Heads after = doc.heads();
        bound_dispatch::report_typed_action(doc, *before, after);
        // A report whose before and after heads are the same is still recorded as its own pair;
        // the recorder neither merges nor drops it.
        bound_dispatch::report_typed_action(doc, after, after);

        using Report = bound_dispatch::Recorder::Report;
        EXPECT_EQ(recorder->reports(), (std::vector<Report>{{*before, after}, {after, after}}));
        // take_reports hands back both pairs and empties the list, which the next line checks.
        EXPECT_EQ(recorder->take_reports().size(), 2u);
        EXPECT_TRUE(recorder->reports().empty());
    }
    // The scope restores what was bound before it.
    EXPECT_EQ(bound_dispatch::bound(), nullptr);
    // Once unbound, typed_action_before gives nullopt even though the document now has changes.
    EXPECT_EQ(bound_dispatch::typed_action_before(doc), std::nullopt);
}

TEST(BoundDispatch, ScopesNestAndTheSlotIsPerThread) {
    auto outer = std::make_shared<bound_dispatch::Recorder>();
    auto inner = std::make_shared<bound_dispatch::Recorder>();
    bound_dispatch::ScopedBinding a(outer);
    {
        bound_dispatch::ScopedBinding b(inner);
        EXPECT_EQ(bound_dispatch::bound(), inner);
    }
    EXPECT_EQ(bound_dispatch::bound(), outer);

    std::shared_ptr<bound_dispatch::Binding> seen_elsewhere = outer;
    // A new thread reads nullptr while this thread has `outer` bound. seen_elsewhere starts as
    // `outer`, so the check fails if the thread never writes it.
    std::thread([&] { seen_elsewhere = bound_dispatch::bound(); }).join();
    EXPECT_EQ(seen_elsewhere, nullptr);
}

// A binding that unbinds itself while it answers stays alive for the call.
class SelfUnbinding final : public bound_dispatch::Binding {
  public:
    // bind(nullptr) drops the slot's reference while before() is still running; the test below
    // shows typed_action_before still returns heads, so the caller holds its own reference for the
    // length of the call.
    std::optional<Heads> before(Document& doc) override {
        bound_dispatch::bind(nullptr);
        return doc.heads();
    }
    void report(Document&, const Heads&, const Heads&) override {}
};

TEST(BoundDispatch, ABindingMayUnbindItselfWhileAnswering) {
    Document doc = make_doc();
    // The test keeps no reference of its own, so the slot is the only owner when before() unbinds
    // it.
    bound_dispatch::bind(std::make_shared<SelfUnbinding>());
    EXPECT_TRUE(bound_dispatch::typed_action_before(doc));
    EXPECT_EQ(bound_dispatch::bound(), nullptr);
}

}  // namespace
}  // namespace welm_ui
