/*
 * Tests map UiTarget variants to action id strings and accessible labels, and check hit testing.
 * labelled_app fills the view directly, with no document, holding one workspace, a text and a
 * voice channel with unread counts, one category and one message with a reaction, so labels
 * resolve from view data alone. Hit targets use left and top inclusive, right exclusive edges, the
 * later push winning; collect_hit_targets keeps only targets that have a label.
 */
#include "app/chat_app.h"
#include "app/ui_target.h"

#include <gtest/gtest.h>

#include "app/tests/app_test_support.h"

namespace chat {
namespace {

using namespace chat::testing;
using T = UiTargets;

ChatApp labelled_app() {
    ChatApp app = live_app();
    app.view.workspaces = {Workspace{"ws_acme", "Acme", "A", 0, 0}};
    app.selection.context_workspace = "ws_acme";
    // The number before the final flag is the unread count: 2 here and 3 on the huddle, which sum
    // to the inbox's 5.
    Channel design{"c_design", "ws_acme", "", "design", "", ChannelKind::Text, 0, 2, false};
    Channel huddle{"c_huddle", "ws_acme", "", "Huddle", "", ChannelKind::Voice, 1, 3, false};
    app.view.channels = {design, huddle};
    app.view.categories = {Category{"cat_1", "ws_acme", "Projects", 0, true}};
    Message m;
    m.id = "m_1";
    m.reactions = {Reaction{"👍", {"u_ann", "u_me"}}};
    app.view.messages = {m};
    return app;
}

std::optional<std::string> label_of(const ChatApp& app, UiTarget target) {
    // The rect is arbitrary; target_label reads only the target and the app's view, and targets
    // without an accessible entry give nullopt.
    const auto accessible = target_label(app, HitTarget{{0, 0, 10, 10}, std::move(target)});
    if (!accessible) return std::nullopt;
    return accessible->label;
}

TEST(UiTarget, CommandIds) {
    struct Case {
        UiTarget target;
        std::string id;
    };
    // Named targets get fixed ids with their fields joined by colons. Others fall back to
    // chat.control plus a debug-style rendering whose string fields escape quotes, backslashes and
    // newlines.
    const Case cases[] = {
        {T::Inbox{}, "chat.inbox"},
        {T::Channel{"c_1"}, "chat.channel:c_1"},
        {T::AddChannel{"ws_1", "cat_1"}, "chat.add-channel:ws_1:cat_1"},
        {T::Reaction{"m_1", "👍"}, "chat.reaction:m_1:👍"},
        {T::AttachPick{"/w/a b.png"}, "chat.attach-pick:/w/a b.png"},
        {T::Send{}, "chat.send"},
        {T::ToggleRightFlap{}, "chat.toggle-details"},
        {T::MessageMenu{"m_1"}, "chat.control:MessageMenu { msg: \"m_1\" }"},
        {T::MessageMenu{"a\"b\\c\n"}, "chat.control:MessageMenu { msg: \"a\\\"b\\\\c\\n\" }"},
        {T::CallDragHandle{}, "chat.control:CallDragHandle"},
        {T::Dismiss{}, "chat.control:Dismiss"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui_target_action_id(c.target), c.id);
}

TEST(UiTarget, Labels) {
    ChatApp app = labelled_app();
    EXPECT_EQ(label_of(app, T::Inbox{}), "Inbox, 5 unread");
    EXPECT_EQ(label_of(app, T::Channel{"c_design"}), "# design, 2 unread");
    EXPECT_EQ(label_of(app, T::VoiceChannel{"c_huddle"}), "🔊 Huddle, 3 unread");
    EXPECT_EQ(label_of(app, T::Channel{"c_gone"}), std::nullopt);
    EXPECT_EQ(label_of(app, T::CurrentContext{}), "Acme channels, current workspace");
    // A toggle is named for what it opens and closes; its state says which it is.
    EXPECT_EQ(label_of(app, T::CategoryToggle{"cat_1"}), "Projects");
    // Unknown categories and channels differ: a missing category falls back to a generic word,
    // while a missing channel gives no label at all.
    EXPECT_EQ(label_of(app, T::CategoryToggle{"cat_gone"}), "category");
    EXPECT_EQ(label_of(app, T::AddChannel{"ws_a", "cat_1"}), "Add channel to Projects");
    EXPECT_EQ(label_of(app, T::AddChannel{"ws_a", "cat_gone"}), "Add channel");
    // The count is the number of users on the reaction, and "including you" appears when u_me is
    // among them; an emoji nobody used shows 0.
    EXPECT_EQ(label_of(app, T::Reaction{"m_1", "👍"}), "React with 👍 (2, including you)");
    EXPECT_EQ(label_of(app, T::Reaction{"m_1", "🎉"}), "React with 🎉 (0)");
    EXPECT_EQ(label_of(app, T::AttachPick{"reports/q3.pdf"}), "Attach q3.pdf");
    // A trailing slash leaves no file name after it, so the whole path is kept.
    EXPECT_EQ(label_of(app, T::AttachPick{"reports/"}), "Attach reports/");
    EXPECT_EQ(label_of(app, T::MessageMenu{"m_1"}), std::nullopt);
    EXPECT_EQ(label_of(app, T::Dismiss{}), std::nullopt);

    app.selection.inbox_mode = true;
    // Inbox mode names the channel's workspace, and a workspace not in the view falls back to a
    // default name.
    EXPECT_EQ(label_of(app, T::Channel{"c_design"}), "# design, from Acme, 2 unread");
    app.view.channels[1].workspace = "ws_other";
    EXPECT_EQ(label_of(app, T::VoiceChannel{"c_huddle"}), "🔊 Huddle, from Welm workspace, 3 unread");
    for (Channel& c : app.view.channels) c.unread = 0;
    EXPECT_EQ(label_of(app, T::Inbox{}), "Inbox");
    app.selection.context_workspace = "ws_gone";
    EXPECT_EQ(label_of(app, T::CurrentContext{}), "Current workspace channels, current workspace");
}

TEST(UiTarget, HitTestingAndTheAccessibleList) {
    ChatApp app = labelled_app();
    push_hit_target(app.popups, {0, 0, 100, 100}, T::Dismiss{});
    push_hit_target(app.popups, {10, 10, 50, 50}, T::Send{});
    push_hit_target(app.popups, {30, 30, 70, 70}, T::Channel{"c_gone"});
    push_hit_target(app.popups, {60, 60, 90, 90}, T::Send{});

    EXPECT_EQ(hit_test(app.popups, {10, 10}), UiTarget(T::Send{}));  // left and top edges are inside
    EXPECT_EQ(hit_test(app.popups, {50, 20}), UiTarget(T::Dismiss{}));  // the right edge is outside
    EXPECT_EQ(hit_test(app.popups, {40, 40}), UiTarget(T::Channel{"c_gone"}));  // pushed later wins
    EXPECT_EQ(hit_test(app.popups, {100, 5}), std::nullopt);
    // (95,5) lies only in the Dismiss rect and reports false, while (20,20), inside Send, reports
    // true.
    EXPECT_FALSE(any_target_at(app.popups.hit_targets, {95, 5}));
    EXPECT_TRUE(any_target_at(app.popups.hit_targets, {20, 20}));

    const std::vector<AccessibleTarget> accessible = collect_hit_targets(app);
    ASSERT_EQ(accessible.size(), 1u);  // Dismiss and the deleted channel have no entry
    EXPECT_EQ(accessible[0].target, UiTarget(T::Send{}));
    // Send was pushed twice, yet only one entry appears, carrying the rect of the first push.
    EXPECT_EQ(accessible[0].rect, (welm_ui::Rect{10, 10, 50, 50}));
    EXPECT_EQ(accessible[0].role, 17);
}

}  // namespace
}  // namespace chat
