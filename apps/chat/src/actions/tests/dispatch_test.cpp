// The registry entry, the decoder and encoders of "chat.action", and the dispatch road through
// the action host: heads noted and reported, start heads and last action, failures logged.
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "actions/constructors.h"
#include "actions/context.h"
#include "actions/dispatch.h"
#include "actions/registry.h"
#include "actions/typed_action.h"
#include "doc/readers.h"
#include "doc/structure.h"
#include "welm_actions/log.h"
#include "welm_actions/spdlog_subscriber.h"

namespace chat {
namespace {

using welm_actions::ActionError;
using welm_actions::EncodedAction;
using welm_actions::Heads;
using welm_ui::bound_dispatch::Recorder;
using welm_ui::bound_dispatch::ScopedBinding;

// Checks the path a chat action takes from bytes to a changed document and back. A registry maps a
// kind string to a decoder. decode_chat_action turns JSON into a typed action, and
// encode_chat_action and chat_action_payload turn a ChatAction back into an EncodedAction. The
// dispatch functions take an ActionHost, a Document and an action; on success they apply it as one
// change, keep the pre-dispatch heads as start_heads when none are held, store the payload as
// last_action, and report before and after heads to whatever binding ScopedBinding installed. A
// refused action leaves host, document and reports as they were and is logged once as a warning.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Turns the payload bytes back into text so encoded JSON can be compared with a string literal.
std::string text_of(const EncodedAction& encoded) {
    return {encoded.payload.begin(), encoded.payload.end()};
}

// The setup writes and commits one workspace and one channel as its own change, so a test's heads
// and change count start after it.
Document make_doc() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{0x0c, 0x0d};
    Document doc = Document::create(std::move(options));
    // EXPECT rather than ASSERT, because a function returning a Document cannot use ASSERT; a
    // failed write still shows as a failure.
    EXPECT_TRUE(write_workspace(doc, "ws_1", "Home", "H", 0, 0));
    EXPECT_TRUE(write_channel(doc, "c_1", "ws_1", "", "general", "", false, 0));
    doc.commit();
    return doc;
}

// A typed action the executor refuses: it asks for a network transport, and dispatch only has a
// local one.
class NetworkOnlyAction final : public welm_actions::TypedAction {
  public:
    std::string debug_text() const override { return "NetworkOnly"; }
    // Writes a root key, so if the executor ever applied this action the document heads would
    // move; the tests check that they stay put.
    welm_actions::Result<void> apply(automerge_doc::Document& doc) const override {
        (void)doc.put(automerge_doc::ObjId::root(), "written", true);
        return {};
    }
    // Asking for a network transport is the only reason the executor refuses this action.
    bool needs_network() const override { return true; }
};

TEST(ChatActionRegistry, RegisteringAgainKeepsOneDecoderTheLaterOne) {
    welm_actions::ActionRegistry registry;
    registry.insert("chat.action",
                    [](std::span<const std::uint8_t>)
                        -> welm_actions::Result<std::unique_ptr<welm_actions::TypedAction>> {
                        // This decoder always fails, so the successful decode below can only come
                        // from the later registration replacing it.
                        return welm::unexpected(ActionError::refused("old decoder"));
                    });
    register_chat_action_decoder(registry);
    register_chat_action_decoder(registry);
    // Three inserts under the same kind still leave one entry.
    EXPECT_EQ(registry.size(), 1u);
    auto decoded = registry.decode("chat.action", bytes(R"({"JoinCall":["c","u"]})"));
    ASSERT_TRUE(decoded) << decoded.error().display();
    // The two-element array maps to channel then user, in that order.
    EXPECT_EQ((*decoded)->debug_text(), R"(JoinCall { channel: "c", user: "u" })");

    // Each decoder keeps its own kind as the type id of its errors.
    register_action(registry, "other.kind");
    EXPECT_EQ(registry.size(), 2u);
    // "[]" is valid JSON but the wrong shape, so the error comes from the enum match and not from
    // the syntax.
    auto bad = registry.decode("other.kind", bytes("[]"));
    ASSERT_FALSE(bad);
    // The chat decoder runs here, yet the error names "other.kind", so register_action binds the
    // kind it was given into its errors.
    EXPECT_EQ(bad.error(),
              ActionError::decode("other.kind", "invalid type: sequence, expected enum ChatAction at line 1 column 0"));
}

TEST(DecodeChatAction, TypedActionOrDecodeError) {
    auto bad = decode_chat_action(bytes("not json"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().which, ActionError::Case::Decode);
    EXPECT_EQ(bad.error().type_id, "chat.action");
    // display() puts the kind in backticks ahead of the parser's message.
    EXPECT_EQ(bad.error().display(),
              "could not decode action of type `chat.action`: expected ident at line 1 column 2");

    auto good = decode_chat_action(bytes(R"({"ReorderChannel":{"id":"c_general","up":true}})"));
    ASSERT_TRUE(good);
    EXPECT_EQ((*good)->debug_text(), R"(ReorderChannel { id: "c_general", up: true })");
    // Chat actions are local, so dispatch never refuses them for want of a network transport.
    EXPECT_FALSE((*good)->needs_network());
    // The cast reaches the ChatAction behind the TypedAction interface; a null pointer would mean
    // the decoder built some other action type.
    const auto* typed = dynamic_cast<const TypedChatAction*>(good->get());
    ASSERT_NE(typed, nullptr);
    // Comparing with the constructor checks that the JSON field names map onto the constructor's
    // arguments.
    EXPECT_EQ(typed->action(), new_reorder_channel("c_general", true));
}

TEST(EncodeChatAction, PayloadUnderTheGivenKind) {
    auto encoded = encode_chat_action("some.kind", new_delete_channel("c_1"));
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->kind, "some.kind");
    EXPECT_EQ(text_of(*encoded), R"({"DeleteChannel":{"id":"c_1"}})");
    // Even the 30-byte JSON here sits in a buffer of at least 128 bytes, so the payload is
    // reserved ahead of writing.
    EXPECT_GE(encoded->payload.capacity(), 128u);
    // chat_action_payload always uses the kind "chat.action" and gives the same bytes as the
    // encoder.
    const EncodedAction payload = chat_action_payload(new_delete_channel("c_1"));
    EXPECT_EQ(payload.kind, "chat.action");
    EXPECT_EQ(payload.payload, encoded->payload);
}

TEST(Dispatch, ConstructedActionChangesTheDocumentAsOneChangeWithHeadsReported) {
    Document doc = make_doc();
    welm_ui::ActionHost host;
    auto recorder = std::make_shared<Recorder>();
    // The binding stays installed until the end of the test; dispatches report to the recorder
    // while it lasts.
    ScopedBinding bound(recorder);

    const Heads before = doc.heads();
    // Read before dispatch, so the check below can prove the whole action made exactly one change.
    const std::size_t changes = doc.change_count();
    const ChatAction send =
        new_send_message("c_1", "m_1", "u_1", 42, "hello", std::nullopt, std::nullopt, {});
    dispatch_chat_action(host, doc, send);

    const auto messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, "m_1");
    EXPECT_EQ(messages[0].text, "hello");
    // One change, however many fields the message writes.
    EXPECT_EQ(doc.change_count(), changes + 1);
    ASSERT_EQ(recorder->reports().size(), 1u);
    // A report pairs the heads from before the dispatch with the document's heads after it.
    EXPECT_EQ(recorder->reports()[0], (Recorder::Report{before, doc.heads()}));
    EXPECT_NE(before, doc.heads());
    // Heads from before the first dispatch are kept for the host.
    EXPECT_EQ(host.start_heads, before);
    // last_action holds the encoded form of the action, not the typed one.
    EXPECT_EQ(host.last_action, chat_action_payload(send));

    // A message the document refuses (the id is taken) changes nothing and reports nothing.
    const ChatAction again =
        new_send_message("c_1", "m_1", "u_2", 43, "twice", std::nullopt, std::nullopt, {});
    const Heads unchanged = doc.heads();
    // The second send reuses id m_1, so the document refuses it.
    dispatch_chat_action(host, doc, again);
    EXPECT_EQ(read_messages(doc, "c_1").size(), 1u);
    EXPECT_EQ(doc.heads(), unchanged);
    EXPECT_EQ(recorder->reports().size(), 1u);
    // One that is valid and already true counts as dispatched, with equal heads.
    const ChatAction archived = new_archive_channel("c_1", false);
    // Unarchiving a channel that is not archived succeeds without writing anything.
    dispatch_chat_action(host, doc, archived);
    ASSERT_EQ(recorder->reports().size(), 2u);
    // Success with no change is still reported, with before equal to after.
    EXPECT_EQ(recorder->reports()[1], (Recorder::Report{unchanged, unchanged}));
    EXPECT_EQ(host.last_action, chat_action_payload(archived));
}

TEST(Dispatch, NothingBoundMeansNoReportAndStartHeadsKeptAcrossDispatches) {
    Document doc = make_doc();
    welm_ui::ActionHost host;
    // Precondition: no binding is left over from another test, so nothing can report.
    ASSERT_EQ(welm_ui::bound_dispatch::bound(), nullptr);
    const Heads first_before = doc.heads();
    ASSERT_TRUE(dispatch_typed_action(host, doc, "chat.action", new_rename_channel("c_1", "talk"),
                                      std::nullopt));
    const Heads second_before = doc.heads();
    EXPECT_NE(first_before, second_before);
    ASSERT_TRUE(dispatch_typed_action(host, doc, "chat.action", new_archive_channel("c_1", true),
                                      std::nullopt));

    // The host already held start heads from the first dispatch, so the second one kept them.
    EXPECT_EQ(host.start_heads, first_before);
    EXPECT_EQ(host.last_action, chat_action_payload(new_archive_channel("c_1", true)));
    EXPECT_EQ(read_channels(doc)[0].name, "talk");
    EXPECT_TRUE(read_channels(doc)[0].archived);

    // Once the framework took them, the next dispatch stores fresh start heads.
    EXPECT_EQ(host.take_action_reports(), first_before);
    const Heads third_before = doc.heads();
    // dispatch_with_context goes down the same road and updates start_heads the same way.
    dispatch_with_context(host, doc, "chat.action", new_mark_read("c_1", "u_1", 1), std::nullopt);
    EXPECT_EQ(host.start_heads, third_before);
    EXPECT_EQ(read_count(doc, "c_1", "u_1"), 1);
}

TEST(Dispatch, TheBoundHeadsAreTheOnesReportedAndKept) {
    // A binding that asks for a report against older heads than the document's.
    class Older final : public welm_ui::bound_dispatch::Binding {
      public:
        explicit Older(Heads heads) : heads_(std::move(heads)) {}
        // Returns the stored heads instead of the document's, so dispatch reports and keeps these
        // as the before heads.
        std::optional<Heads> before(automerge_doc::Document&) override { return heads_; }
        void report(automerge_doc::Document&, const Heads& before, const Heads& after) override {
            reports.push_back({before, after});
        }
        std::vector<Recorder::Report> reports;

      private:
        Heads heads_;
    };
    Document doc = make_doc();
    welm_ui::ActionHost host;
    // Empty heads are a present value, distinct from std::nullopt.
    auto older = std::make_shared<Older>(Heads{});
    ScopedBinding bound(older);
    dispatch_chat_action(host, doc, new_join_call("c_1", "u_1"));
    ASSERT_EQ(older->reports.size(), 1u);
    EXPECT_EQ(older->reports[0], (Recorder::Report{Heads{}, doc.heads()}));
    EXPECT_EQ(host.start_heads, Heads{});  // some, and empty: not none
}

TEST(Dispatch, ARefusedActionLeavesTheHostAsItWas) {
    Document doc = make_doc();
    welm_ui::ActionHost host;
    auto recorder = std::make_shared<Recorder>();
    ScopedBinding bound(recorder);
    const NetworkOnlyAction refused;
    // The encoded form only travels alongside the typed action; the typed action is what the
    // executor refuses, before anything is stored.
    const EncodedAction encoded{"chat.action", bytes("{}")};

    auto result = dispatch_encoded_action(host, doc, encoded, refused,
                                          chat_action_context(new_join_call("c_1", "u_1")));
    ASSERT_FALSE(result);
    // The refusal comes back as the error value.
    EXPECT_EQ(result.error(), ActionError::refused("action needs a network transport"));
    // Nothing was stored, because the refusal happens before the host is updated.
    EXPECT_EQ(host.start_heads, std::nullopt);
    EXPECT_EQ(host.last_action, std::nullopt);
    EXPECT_TRUE(recorder->reports().empty());

    // After a successful dispatch, a refused one keeps its start heads and last action.
    dispatch_chat_action(host, doc, new_join_call("c_1", "u_1"));
    // Copies of the state left by the successful dispatch, to show the refused one does not
    // overwrite them.
    const auto start = host.start_heads;
    const auto last = host.last_action;
    const Heads heads = doc.heads();
    ASSERT_FALSE(dispatch_encoded_action(host, doc, encoded, refused, std::nullopt));
    EXPECT_EQ(host.start_heads, start);
    EXPECT_EQ(host.last_action, last);
    EXPECT_EQ(doc.heads(), heads);
    // The only report is the one from the successful join.
    EXPECT_EQ(recorder->reports().size(), 1u);
}

class DispatchLog : public ::testing::Test {
  protected:
    // Resets the subscriber after each test, so later dispatches do not log through a sink whose
    // ostringstream went away with the test.
    void TearDown() override { welm_actions::log::set_subscriber({}); }
};

TEST_F(DispatchLog, AFailureIsOneWarningThroughSpdlogNamingTheKind) {
    std::ostringstream out;
    auto logger = std::make_shared<spdlog::logger>(
        "chat", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    // Level and message only, so the expected text has no timestamps.
    logger->set_pattern("%l|%v");
    welm_actions::log::install_spdlog(logger);

    Document doc = make_doc();
    welm_ui::ActionHost host;
    dispatch_chat_action(host, doc, new_join_call("c_1", "u_1"));
    // Flushed before reading, so the stream holds everything logged so far.
    logger->flush();
    EXPECT_EQ(out.str(), "");  // success logs nothing

    dispatch_encoded_with_context(host, doc, EncodedAction{"chat.action", bytes("{}")},
                                  NetworkOnlyAction{}, std::nullopt);
    logger->flush();
    // One warning under the name chat.actions, with the error's display text quoted and the kind
    // as a plain field.
    EXPECT_EQ(out.str(),
              "warning|chat.actions: action dispatch failed "
              "error=\"action refused: action needs a network transport\" kind=chat.action\n");

    // Without a subscriber the same record is a plain-text warning.
    welm_actions::log::set_subscriber({});
    ::testing::internal::CaptureStderr();
    dispatch_encoded_with_context(host, doc, EncodedAction{"chat.action", bytes("{}")},
                                  NetworkOnlyAction{}, std::nullopt);
    // The same fields as the spdlog record, with the level written as WARN.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "WARN chat.actions: action dispatch failed "
              "error=\"action refused: action needs a network transport\" kind=chat.action\n");
}

}  // namespace
}  // namespace chat
