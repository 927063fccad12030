/*
 * Drives ChatApp::dispatch_outside_action with chat actions decoded from JSON payloads and checks
 * what it reports through welm_ui::OutsideDispatch: the error, the destructive flag, and the
 * context with its label and resource address. Whether a write happened is judged by comparing
 * doc.heads() before and after each call. Each test first builds the small world, a live app and
 * its view model. It then runs its cases in order against one shared document, so a later case
 * sees the writes of an earlier one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/registry.h"
#include "app/chat_app.h"
#include "app/tests/app_test_support.h"
#include "doc/readers.h"
#include "welm_actions/tests/test_action.h"
#include "welm_ui/action_host/action_host.h"

namespace chat {
namespace {

using welm_actions::testing::bytes_of;

// Ids of channel c_a1's messages, in the order read_messages returns them; after the send case
// this is {id}, and after the delete case it is empty.
std::vector<std::string> message_ids(const automerge_doc::Document& doc) {
    std::vector<std::string> ids;
    for (const Message& m : read_messages(doc, "c_a1")) ids.push_back(m.id);
    return ids;
}

// An action from outside runs the window's own road: its context, the action host, the heads
// reported to the framework; the application says which kinds are destructive.
TEST(OutsideActions, RunThroughTheWindowsTypedDispatch) {
    automerge_doc::Document doc = testing::make_doc();
    testing::small_world(doc);
    ChatApp app = testing::live_app();
    refresh_view_model(app, doc);
    // The send case creates this message and the delete case removes it, so the two cases must run
    // in this order.
    const std::string id = "m_0123456789abcdef0123456789abcdef";
    struct Case {
        std::string payload;
        bool destructive;
        std::string label;
        std::vector<std::string> messages_after;
    };
    const std::vector<Case> cases = {
        {R"({"SendMessage":{"channel":"c_a1","id":")" + id +
             R"(","author":"u_me","ts":5,"text":"done"}})",
         false,
         "Send message",
         {id}},
        {R"({"DeleteMessage":{"channel":"c_a1","id":")" + id + R"("}})",
         true,
         "Delete message",
         {}},
    };
    for (const Case& c : cases) {
        // This same encoded form is what the action host must later hold as its last action.
        const welm_actions::EncodedAction encoded{"chat.action", bytes_of(c.payload)};
        auto typed = decode_chat_action(encoded.payload);
        ASSERT_TRUE(typed) << typed.error().display();
        // Unconfirmed, a destructive action is refused before it runs; others run all the same.
        if (c.destructive) {
            const auto before = doc.heads();
            welm_ui::OutsideDispatch unconfirmed;
            unconfirmed.destructive_confirmed = false;
            // A refusal still returns true, meaning the chat took the action as its own; the
            // refusal arrives in unconfirmed.error instead. The foreign action at the end returns
            // false.
            ASSERT_TRUE(app.dispatch_outside_action(**typed, encoded, doc, unconfirmed));
            ASSERT_TRUE(unconfirmed.error);
            EXPECT_EQ(unconfirmed.error->display(), "action refused: " + c.label + " is destructive: confirm it");
            EXPECT_TRUE(unconfirmed.destructive);
            EXPECT_EQ(doc.heads(), before);
        }
        // Reports are captured only while the binding is alive, so the recorder holds exactly the
        // one report of this dispatch, whose before and after heads must differ.
        auto recorder = std::make_shared<welm_ui::bound_dispatch::Recorder>();
        welm_ui::OutsideDispatch out;
        {
            welm_ui::bound_dispatch::ScopedBinding binding(recorder);
            ASSERT_TRUE(app.dispatch_outside_action(**typed, encoded, doc, out));
        }
        // The streamed message is evaluated only when the expectation fails, that is, only when an
        // error is set.
        EXPECT_FALSE(out.error) << out.error->display();
        EXPECT_EQ(out.destructive, c.destructive) << c.payload;
        ASSERT_TRUE(out.context);
        EXPECT_EQ(out.context->label, c.label);
        ASSERT_TRUE(out.context->resource);
        // Both the send and the delete name the message they touch by the address
        // chat.message:<id>.
        EXPECT_EQ(out.context->resource->address, "chat.message:" + id);
        EXPECT_EQ(message_ids(doc), c.messages_after);
        ASSERT_EQ(recorder->reports().size(), 1u);
        EXPECT_NE(recorder->reports()[0].before, recorder->reports()[0].after);
        EXPECT_EQ(app.framework.action_host.last_action, encoded);
    }
    // After the two dispatches, the app has reports waiting to be taken.
    EXPECT_TRUE(app.take_action_reports().has_value());

    // Someone else's action is not the chat's to run.
    const welm_actions::testing::PutAction foreign("key", "value");
    welm_ui::OutsideDispatch out;
    const auto before = doc.heads();
    // A test.action kind is not the chat's: dispatch returns false, and the document keeps its
    // heads.
    EXPECT_FALSE(app.dispatch_outside_action(foreign, {"test.action", bytes_of("x")}, doc, out));
    EXPECT_EQ(doc.heads(), before);
}

// An action from outside writes as the local user or not at all; the workspace's structure and
// the kinds that name only a message carry no user and stay allowed.
TEST(OutsideActions, OnlyTheLocalUserIsActedAs) {
    automerge_doc::Document doc = testing::make_doc();
    testing::small_world(doc);
    // Message m_1, written by u_ann, gives the reaction and pin cases something to point at.
    testing::add_message(doc, "c_a1", "m_1", "u_ann");
    ChatApp app = testing::live_app();
    refresh_view_model(app, doc);
    struct Case {
        std::string payload;
        bool taken;
    };
    // Refused cases name another user or an empty one. Taken cases name u_me or, like
    // RenameChannel and PinMessage, name no user at all.
    const std::vector<Case> cases = {
        {R"({"SendMessage":{"channel":"c_a1","id":"m_x","author":"u_ann","ts":5,"text":"as ann"}})", false},
        {R"({"AddReaction":{"channel":"c_a1","msg":"m_1","emoji":"👍","user":"u_ann"}})", false},
        {R"({"RemoveReaction":{"channel":"c_a1","msg":"m_1","emoji":"👍","user":""}})", false},
        {R"({"MarkRead":{"channel":"c_a1","user":"u_ann","count":1}})", false},
        {R"({"JoinCall":{"channel":"c_a1","user":"u_ann"}})", false},
        {R"({"SendMessage":{"channel":"c_a1","id":"m_y","author":"u_me","ts":5,"text":"mine"}})", true},
        {R"({"AddReaction":{"channel":"c_a1","msg":"m_1","emoji":"👍","user":"u_me"}})", true},
        {R"({"RenameChannel":{"id":"c_a1","name":"renamed"}})", true},
        {R"({"PinMessage":{"channel":"c_a1","msg":"m_1","pinned":true}})", true},
    };
    for (const Case& c : cases) {
        const welm_actions::EncodedAction encoded{"chat.action", bytes_of(c.payload)};
        auto typed = decode_chat_action(encoded.payload);
        ASSERT_TRUE(typed) << typed.error().display();
        // Heads are taken per case because taken cases write to the shared document and move them.
        const auto before = doc.heads();
        welm_ui::OutsideDispatch out;
        ASSERT_TRUE(app.dispatch_outside_action(**typed, encoded, doc, out));
        if (c.taken) {
            EXPECT_FALSE(out.error) << c.payload << ": " << out.error->display();
            EXPECT_NE(doc.heads(), before) << c.payload;
        } else {
            ASSERT_TRUE(out.error) << c.payload;
            // Acting as someone else is reported as the Refused case, with the same message for
            // every kind.
            EXPECT_EQ(out.error->which, welm_actions::ActionError::Case::Refused);
            EXPECT_EQ(out.error->display(), "action refused: actions can only be taken as the local user");
            EXPECT_EQ(doc.heads(), before) << c.payload;
        }
    }
}

}  // namespace
}  // namespace chat
