/*
 * Tests the executor against a Document with a fixed actor and clock and a LocalTransport that
 * collects committed changes. A writing action becomes exactly one change, whose message is the
 * payload kind. The receipt carries the heads before and after and whether anything changed. The
 * replication listener hears only changes it is set for. Refused and failing actions leave the
 * heads, the change count and the transport untouched. dispatch_encoded decodes through a registry
 * before dispatching.
 */
#include "welm_actions/executor.h"

#include <gtest/gtest.h>

#include "welm_actions/tests/test_action.h"

namespace welm_actions {
namespace {

using automerge_doc::Document;
using automerge_doc::ObjId;
using testing::bytes_of;
using testing::PutAction;

// The same actor goes to the document and to each dispatch_by call, so receipts can be compared
// with it directly.
const std::vector<std::uint8_t> kActor{0x01, 0x02, 0x03, 0x04};

Document make_doc() {
    automerge_doc::Options options;
    options.actor = kActor;
    // A constant clock keeps change timestamps independent of when the test runs.
    options.clock_seconds = [] { return std::int64_t{1'700'000'000}; };
    return Document::create(std::move(options));
}

// What the document receives comes from the action object passed alongside the payload. The kind
// is what the tests check as the change message and receipt kind.
EncodedAction encoded(std::string kind = "test.action") {
    return EncodedAction{std::move(kind), bytes_of(R"({"Put":{}})")};
}

// Returns nullopt when get fails, finds no value, finds a non-scalar, or finds a scalar that is
// not a string.
std::optional<std::string> root_text(Document& doc, std::string_view key) {
    auto got = doc.get(ObjId::root(), key);
    if (!got || !*got) return std::nullopt;
    const auto* scalar = std::get_if<automerge_doc::Scalar>(&**got);
    if (scalar == nullptr) return std::nullopt;
    const auto* text = std::get_if<std::string>(scalar);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

TEST(Executor, AppliesCommitsOneChangeAndReportsHeads) {
    Document doc = make_doc();
    LocalTransport transport;
    const PutAction action("greeting", "hello");

    auto receipt = executor::dispatch_by(doc, action, encoded(), transport, kActor);
    ASSERT_TRUE(receipt) << receipt.error().display();
    EXPECT_EQ(root_text(doc, "greeting"), "hello");
    EXPECT_EQ(receipt->kind, "test.action");
    EXPECT_EQ(receipt->actor, kActor);
    EXPECT_TRUE(receipt->before.empty());  // an empty document has no heads
    EXPECT_EQ(receipt->after, doc.heads());
    // One change on an empty document leaves a single head, and the transport's only change has
    // that head's hash.
    ASSERT_EQ(receipt->after.size(), 1u);
    EXPECT_TRUE(receipt->changed);
    EXPECT_FALSE(receipt->context.has_value());

    // One action, one change, named after the payload kind, handed to the transport.
    const auto changes = doc.changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].message, "test.action");
    ASSERT_EQ(transport.collected().size(), 1u);
    EXPECT_EQ(transport.collected()[0].hash, receipt->after[0]);

    // A second action starts from the heads the first left.
    auto second =
        executor::dispatch_by(doc, PutAction("greeting", "hi"), encoded(), transport, kActor);
    ASSERT_TRUE(second);
    // The second receipt's before equals the first's after, which shows the heads are read fresh
    // for each dispatch.
    EXPECT_EQ(second->before, receipt->after);
    EXPECT_NE(second->after, second->before);
    EXPECT_EQ(transport.collected().size(), 2u);
}

TEST(Executor, TheReplicationListenerHearsEveryCommittedChange) {
    Document doc = make_doc();
    std::vector<automerge_doc::ChangeHash> heard;
    // The listener captures heard by reference and is cleared at 848, before heard goes out of
    // scope.
    set_replication_listener([&](const CommittedChange& change) { heard.push_back(change.hash); });
    LocalTransport transport;
    ASSERT_TRUE(
        executor::dispatch_by(doc, PutAction("greeting", "hello"), encoded(), transport, kActor));
    // An action that writes nothing commits nothing to hear of.
    ASSERT_TRUE(executor::dispatch_by(doc, PutAction::noop(), encoded(), transport, kActor));
    set_replication_listener({});
    ASSERT_TRUE(
        executor::dispatch_by(doc, PutAction("greeting", "hi"), encoded(), transport, kActor));
    // Only the first write is heard. The no-op commits nothing, and the third write happens after
    // the listener is cleared, yet the transport still collects both real changes.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], transport.collected().at(0).hash);
    EXPECT_EQ(transport.collected().size(), 2u);
}

TEST(Executor, WritesMadeBeforeTheActionLandInTheirOwnChange) {
    Document doc = make_doc();
    // This put happens outside any action. The dispatch then commits it as its own unnamed change
    // before the action's change, which holds only the action's single op.
    ASSERT_TRUE(doc.put(ObjId::root(), "draft", std::string("typed")));
    LocalTransport transport;

    auto receipt =
        executor::dispatch_by(doc, PutAction("sent", "yes"), encoded(), transport, kActor);
    ASSERT_TRUE(receipt);
    EXPECT_FALSE(receipt->before.empty());
    const auto changes = doc.changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].message, std::nullopt);
    EXPECT_EQ(changes[1].message, "test.action");
    EXPECT_EQ(changes[1].ops.size(), 1u);
    EXPECT_EQ(transport.collected().size(), 1u);
}

TEST(Executor, AnActionThatWritesNothingLeavesTheHeads) {
    Document doc = make_doc();
    LocalTransport transport;
    ASSERT_TRUE(executor::dispatch_by(doc, PutAction("k", "v"), encoded(), transport, kActor));
    const auto heads = doc.heads();

    // With nothing written, before and after are the same heads, and neither the document nor the
    // transport gains a change.
    auto receipt = executor::dispatch_by(doc, PutAction::noop(), encoded(), transport, kActor);
    ASSERT_TRUE(receipt);
    EXPECT_FALSE(receipt->changed);
    EXPECT_EQ(receipt->before, heads);
    EXPECT_EQ(receipt->after, heads);
    EXPECT_EQ(doc.change_count(), 1u);
    EXPECT_EQ(transport.collected().size(), 1u);

    // An equal value put again is still a write: the heads move.
    auto again = executor::dispatch_by(doc, PutAction("k", "v"), encoded(), transport, kActor);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->changed);
}

TEST(Executor, RefusalsLeaveTheDocumentAsItWas) {
    Document doc = make_doc();
    LocalTransport transport;
    ASSERT_TRUE(executor::dispatch_by(doc, PutAction("k", "v"), encoded(), transport, kActor));
    const auto heads = doc.heads();

    auto refused =
        executor::dispatch_by(doc, PutAction::refusing("not today"), encoded(), transport, kActor);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ActionError::refused("not today"));

    // LocalTransport cannot serve an action that needs the network. The refusal comes before any
    // write, so "k2" never appears.
    auto networked =
        executor::dispatch_by(doc, PutAction::networked("k2"), encoded(), transport, kActor);
    ASSERT_FALSE(networked);
    EXPECT_EQ(networked.error(), ActionError::refused("action needs a network transport"));
    EXPECT_EQ(root_text(doc, "k2"), std::nullopt);

    // A write the document refuses comes back as a document error.
    auto bad_key = executor::dispatch_by(doc, PutAction("", "v"), encoded(), transport, kActor);
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().which, ActionError::Case::Automerge);

    // All three failures leave the heads, the count of one change and the one collected change
    // exactly as they were.
    EXPECT_EQ(doc.heads(), heads);
    EXPECT_EQ(doc.change_count(), 1u);
    EXPECT_EQ(transport.collected().size(), 1u);
}

TEST(Executor, WithContextKeepsTheContextInTheReceipt) {
    Document doc = make_doc();
    LocalTransport transport;
    ActionContext context;
    context.label = "Send message";
    context.application = ActionContext::Application{"org.welm.Chat", "Chat"};

    // The context is handed back unchanged in the receipt, and the change message comes from the
    // payload kind "chat.action".
    auto receipt = executor::dispatch_by_with_context(
        doc, PutAction("k", "v"), encoded("chat.action"), transport, kActor, context);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->context, context);
    EXPECT_EQ(doc.changes().at(0).message, "chat.action");
}

TEST(Executor, DispatchEncodedDecodesWithTheRegistry) {
    ActionRegistry registry;
    registry.insert(
        "test.put",
        [](std::span<const std::uint8_t> payload) -> Result<std::unique_ptr<TypedAction>> {
            // The decoder splits at the first '='. For "k=v" the key is "k" and the value is "v",
            // and a payload with no '=' is a decode error.
            const std::string text(payload.begin(), payload.end());
            const auto eq = text.find('=');
            if (eq == std::string::npos) {
                return welm::unexpected(ActionError::decode("test.put", "expected key=value"));
            }
            return std::make_unique<PutAction>(text.substr(0, eq), text.substr(eq + 1));
        });
    Document doc = make_doc();

    // dispatch_encoded takes no actor or transport, so the receipt's actor is the document's own,
    // which is compared byte by byte.
    auto receipt = executor::dispatch_encoded(registry, doc, {"test.put", bytes_of("k=v")});
    ASSERT_TRUE(receipt) << receipt.error().display();
    EXPECT_EQ(root_text(doc, "k"), "v");
    EXPECT_TRUE(receipt->changed);
    const auto actor = doc.actor();
    EXPECT_EQ(receipt->actor, std::vector<std::uint8_t>(actor.begin(), actor.end()));
    EXPECT_EQ(doc.changes().at(0).message, "test.put");

    const auto heads = doc.heads();
    // "chat.operation" is not registered, so the call fails with an unknown type before anything
    // is written.
    auto unknown = executor::dispatch_encoded(registry, doc, {"chat.operation", bytes_of("k=w")});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), ActionError::unknown_type("chat.operation"));

    auto bad = executor::dispatch_encoded(registry, doc, {"test.put", bytes_of("no separator")});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(),
              "could not decode action of type `test.put`: expected key=value");
    // Neither failure moved the heads.
    EXPECT_EQ(doc.heads(), heads);
}

}  // namespace
}  // namespace welm_actions
