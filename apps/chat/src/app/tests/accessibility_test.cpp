/*
 * Tests that the chat window's accessibility tree mirrors the hit targets of a drawn frame, and
 * that semantic requests from a screen reader reach the matching control. The World fixture seeds
 * a document with one channel and three messages, selects that channel and refreshes the view
 * model. draw_targets can then push a fixed set of hit targets, and perform sends a request to
 * perform_semantic_action. accessibility_tree returns a value, so each test builds a new tree
 * after every state change it wants to see. Several checks compare document heads before and after
 * a request, to show that the request changed only state held by the app.
 */
#include "app/accessibility.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/chat_app.h"
#include "app/input.h"
#include "app/message_list.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "doc/messages.h"
#include "doc/readers.h"

namespace chat {
namespace {

using namespace chat::testing;
using T = UiTargets;
namespace a11y = welm_ui::a11y;

// Workspace "ws_a" open on "design" (c_a1): a message by Ann, a reply to it and a message by
// someone who is not among the people.
struct World {
    automerge_doc::Document doc = make_doc();
    // live_app starts with the local user u_me and an empty selection, and the constructor fills
    // in that selection only after the document has been seeded.
    ChatApp app = live_app();

    World() {
        small_world(doc);
        add_message(doc, "c_a1", "m_1", "u_ann");
        // The parent m_1 makes m_2 a reply. That is why the message list leaves it out, and why
        // m_1's description counts "1 reply".
        add_message(doc, "c_a1", "m_2", "u_me", std::string("m_1"));
        // small_world writes only u_me and u_ann, so u_ghost has no person entry and its name
        // comes from whatever fallback the message list uses.
        add_message(doc, "c_a1", "m_3", "u_ghost");
        app.selection.selected_workspace = "ws_a";
        app.selection.context_workspace = "ws_a";
        app.selection.selected_channel = "c_a1";
        // This must run after the writes and the selection, because the tests read channels and
        // messages from app.view, not from the document.
        refresh_view_model(app, doc);
    }

    // A drawn frame: a conversation, the composer, two buttons (one pushed twice), a toggle and
    // a region without an accessible form.
    void draw_targets() {
        // Clearing first makes each call replace the frame's targets instead of appending to them.
        app.popups.hit_targets.clear();
        // Only four of these seven pushes become accessible targets: c_a1, the composer, the first
        // Send and the mute toggle. focus_index and SyntheticId{1, i} number those four in that
        // order, so 2 is Send and 3 is the mute toggle.
        push_hit_target(app.popups, {0, 0, 200, 30}, T::Channel{"c_a1"});
        push_hit_target(app.popups, {0, 30, 200, 60}, T::Channel{"c_gone"});  // deleted: no entry
        push_hit_target(app.popups, {0, 0, 900, 700}, T::MessageMenu{"m_1"});
        push_hit_target(app.popups, {200, 600, 800, 640}, T::FocusMain{});
        push_hit_target(app.popups, {800, 600, 840, 640}, T::Send{});
        // This is a second region with the same command id. Lookup by id returns the first one, so
        // the second never shows up in the tree.
        push_hit_target(app.popups, {10, 10, 20, 20}, T::Send{});
        push_hit_target(app.popups, {0, 60, 200, 80}, T::CallMute{});
    }

    // Wraps the tag and optional text into a SemanticRequest and passes the document along, so
    // that requests which write can reach it. It returns whether the app handled the request.
    bool perform(std::string_view id, std::uint8_t tag, std::optional<std::string> text = std::nullopt) {
        return app.perform_semantic_action(id, a11y::SemanticRequest{tag, std::move(text)}, doc);
    }
};

TEST(Accessibility, TreeOfADrawnFrame) {
    World w;
    w.draw_targets();
    w.app.inputs.composer.set_text("draft");
    w.app.inputs.composer.set_cursor(2);
    // Index 3 is the mute toggle in the numbering described in draw_targets.
    w.app.popups.focus_index = 3;  // the ring on the mute toggle
    w.app.call.call_view.muted = true;
    // A reference into the view model, so topic edits below show up in later trees without another
    // refresh.
    Channel& design = *std::find_if(w.app.view.channels.begin(), w.app.view.channels.end(),
                                    [](const Channel& c) { return c.id == "c_a1"; });
    design.topic = " \t";  // blank topics give no description

    const a11y::AccessNode root = accessibility_tree(w.app);
    EXPECT_EQ(root.role, 2);
    EXPECT_EQ(root.label, "Chat");
    EXPECT_EQ(root.description, "Channels in the current Welm workspace");
    // The channels' list, three targets, the heading, the message list.
    ASSERT_EQ(root.children.size(), 6u);
    const a11y::AccessNode& channels = root.children[0];
    EXPECT_EQ(channels.role, 8);
    EXPECT_EQ(channels.label, "Channels");
    EXPECT_EQ(channels.bounds, (welm_ui::Rect{0, 0, 200, 30}));
    ASSERT_EQ(channels.children.size(), 1u);
    // The channel's node is nested inside the channels group, while the other three sit directly
    // under the root. Gathering them here lets one loop check all four in synthetic order.
    const a11y::AccessNode* nodes[] = {&channels.children[0], &root.children[1], &root.children[2],
                                       &root.children[3]};

    struct Expected {
        std::uint8_t role;
        std::string label;
        std::string id;
        std::optional<bool> selected;
        std::optional<bool> toggled;
        welm_ui::Rect rect;
    };
    const Expected targets[] = {
        {9, "# design", "chat.channel:c_a1", true, std::nullopt, {0, 0, 200, 30}},
        {26, "Message composer", "chat.composer", std::nullopt, std::nullopt, {200, 600, 800, 640}},
        {17, "Send message", "chat.send", std::nullopt, std::nullopt, {800, 600, 840, 640}},
        {18, "Mute microphone", "chat.call-mute", std::nullopt, true, {0, 60, 200, 80}},
    };
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        SCOPED_TRACE(i);
        const a11y::AccessNode& node = *nodes[i];
        EXPECT_EQ(node.role, targets[i].role);
        // Only the prefix is compared, so a label may carry further text after the expected start.
        EXPECT_EQ(node.label.substr(0, targets[i].label.size()), targets[i].label);
        EXPECT_EQ(node.semantic_id, targets[i].id);
        EXPECT_EQ(node.key, a11y::node_key({targets[i].id}));
        // The second part of the synthetic id is the target's position i in this order, which the
        // SyntheticNodes test relies on.
        EXPECT_EQ(node.synthetic, (welm_ui::widget::SyntheticId{1, i}));
        EXPECT_EQ(node.bounds, targets[i].rect);
        EXPECT_EQ(node.selected, targets[i].selected);
        EXPECT_EQ(node.toggled, targets[i].toggled);
        // The composer holds a caret at 2, yet only the mute toggle reports focus, because a set
        // focus_index wins over the caret.
        EXPECT_EQ(node.focused, i == 3);  // one focused node: the ring's, not the caret's input
    }
    EXPECT_EQ(root.children[1].value, "draft");
    // A cursor at 2 with nothing selected gives the empty range (2, 2).
    EXPECT_EQ(root.children[1].text_selection, (std::pair<std::size_t, std::size_t>{2, 2}));
    // The Send button's value is an empty string rather than being absent.
    EXPECT_EQ(root.children[2].value, "");

    const a11y::AccessNode& heading = root.children[4];
    EXPECT_EQ(heading.role, 34);
    EXPECT_EQ(heading.level, 1);
    EXPECT_EQ(heading.label, "# design");
    EXPECT_EQ(heading.description, "");
    EXPECT_EQ(heading.bounds, conversation_header_rect(w.app.layout));
    // The heading's key is built from two parts, the fixed name and the channel id, so it changes
    // when another channel is open.
    EXPECT_EQ(heading.key, a11y::node_key({"conversation-heading", "c_a1"}));

    // The reply stays out of the list; its root message is there.
    const a11y::AccessNode& list = root.children[5];
    EXPECT_EQ(list.role, 8);
    EXPECT_EQ(list.label, "Messages");
    // FNV-1a 64 of "message-list" followed by 0xFF.
    std::uint64_t expected_key = 0xcbf29ce484222325ULL;
    for (unsigned char c : std::string("message-list\xff")) expected_key = (expected_key ^ c) * 0x100000001b3ULL;
    EXPECT_EQ(list.key, expected_key);
    // Two children, m_1 and m_3; the reply m_2 is left out.
    ASSERT_EQ(list.children.size(), 2u);
    EXPECT_EQ(list.children[0].role, 9);
    EXPECT_EQ(list.children[0].label, "Ann Lee: hello");
    // The description joins the clock label of the message's timestamp with its reply count; m_1
    // has one reply, m_2.
    EXPECT_EQ(list.children[0].description, clock_label(lookup_message(w.app, "m_1")->ts) + ", 1 reply");
    EXPECT_EQ(list.children[0].key, a11y::node_key({"m_1", "message"}));
    EXPECT_EQ(list.children[0].semantic_id, "message:m_1");
    // The author as the list shows them, also when they are not among the people.
    EXPECT_EQ(list.children[1].label, person_display_name(w.app, "u_ghost") + ": hello");
    EXPECT_NE(list.children[1].label.substr(0, 7), "Unknown");
    EXPECT_NE(list.children[0].key, list.children[1].key);
    // Another's message offers what its menu offers: react and reply.
    ASSERT_EQ(list.children[0].actions.size(), 2u);
    EXPECT_EQ(list.children[0].actions[0].name, "Add reaction");
    EXPECT_EQ(list.children[0].actions[1].name, "Reply in thread");
    // Each action carries a semantic id from message_action_id, so a screen reader can perform it
    // by id like any other target.
    EXPECT_EQ(list.children[0].actions[1].semantic_id, message_action_id("m_1", Command::ReplyInThread));

    // Without the ring on a control the caret's input has the focus, and only it.
    w.app.popups.focus_index.reset();
    const a11y::AccessNode caret = accessibility_tree(w.app);
    EXPECT_TRUE(caret.children[1].focused);
    EXPECT_FALSE(caret.children[3].focused);

    // A topic, the inbox and no selected channel.
    design.topic = " Ship it ";
    w.app.selection.inbox_mode = true;
    const a11y::AccessNode again = accessibility_tree(w.app);
    EXPECT_EQ(again.description, "Inbox: conversations across Welm workspaces");
    EXPECT_EQ(again.children[4].description, " Ship it ");
    // With no selected channel there is no heading, so the message list moves up to index 4 of
    // five children.
    w.app.selection.selected_channel.clear();
    const a11y::AccessNode without = accessibility_tree(w.app);
    ASSERT_EQ(without.children.size(), 5u);
    EXPECT_EQ(without.children[4].label, "Messages");
}

TEST(Accessibility, SemanticActionsFindTheirTargetByCommandId) {
    World w;
    w.draw_targets();
    // The targets list has no entry for c_gone, which is why looking it up below returns null.
    const std::vector<AccessibleTarget> targets = collect_hit_targets(w.app);
    const AccessibleTarget* send = find_target_by_command_id(targets, "chat.send");
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->rect, (welm_ui::Rect{800, 600, 840, 640}));  // the first of the two regions
    EXPECT_EQ(find_target_by_command_id(targets, "chat.channel:c_gone"), nullptr);

    using a11y::semantic_tag::click, a11y::semantic_tag::focus, a11y::semantic_tag::press,
        a11y::semantic_tag::set_text, a11y::semantic_tag::clear;
    // click and press both activate the Send button and report success.
    EXPECT_TRUE(w.perform("chat.send", click));
    EXPECT_TRUE(w.perform("chat.send", press));
    EXPECT_TRUE(w.perform("chat.send", focus));  // the ring moves to it
    EXPECT_EQ(w.app.popups.focus_index, 2u);
    // A button takes no text, so set_text is refused.
    EXPECT_FALSE(w.perform("chat.send", set_text, "x"));
    EXPECT_FALSE(w.perform("chat.channel:c_gone", click));  // not on screen
    EXPECT_FALSE(w.perform("chat.nothing", click));
    // Focusing the composer clears focus_index, and focused_target then reports the composer's
    // position 1.
    EXPECT_TRUE(w.perform("chat.composer", focus));  // and back with the caret
    EXPECT_EQ(w.app.popups.focus_index, std::nullopt);
    EXPECT_EQ(focused_target(w.app, targets), 1u);
    EXPECT_FALSE(w.perform("chat.composer", press));

    // Setting the composer's text writes the channel's draft at once, on this copy only.
    w.app.selection.thread_composer_focused = true;
    const auto heads = w.doc.heads();
    EXPECT_TRUE(w.perform("chat.composer", set_text, "typed by a reader"));
    // The main composer's draft is keyed by the local user and the channel.
    EXPECT_EQ(w.app.inputs.drafts.get("u_me::c_a1"), "typed by a reader");
    EXPECT_FALSE(w.app.selection.thread_composer_focused);
    EXPECT_EQ(w.app.inputs.composer.text(), "typed by a reader");
    EXPECT_EQ(w.doc.heads(), heads);
    EXPECT_TRUE(w.perform("chat.composer", clear));
    EXPECT_EQ(w.app.inputs.drafts.get("u_me::c_a1"), "");
}

TEST(Accessibility, TextEditsNeedTheirInputOpen) {
    World w;
    w.app.popups.hit_targets.clear();
    push_hit_target(w.app.popups, {0, 0, 10, 10}, T::FocusEdit{});
    push_hit_target(w.app.popups, {0, 10, 10, 20}, T::FocusRename{});
    push_hit_target(w.app.popups, {0, 20, 10, 30}, T::FocusThread{});
    // With no thread open, the thread composer has nothing to write to.
    w.app.selection.open_thread.reset();
    const auto heads = w.doc.heads();

    // Each of these fails because its input is closed: no message is being edited, no rename is
    // open and no thread is open.
    EXPECT_FALSE(w.perform("chat.message-edit", a11y::semantic_tag::set_text, "changed"));
    EXPECT_FALSE(w.perform("chat.rename", a11y::semantic_tag::set_text, "changed"));
    EXPECT_FALSE(w.perform("chat.thread-composer", a11y::semantic_tag::set_text, "changed"));
    EXPECT_EQ(w.app.inputs.edit_input.text(), "");
    EXPECT_EQ(w.app.inputs.rename_input.text(), "");
    EXPECT_EQ(w.doc.heads(), heads);

    // Naming a message being edited opens the edit input, and set_text then succeeds.
    w.app.selection.editing_message = "m_1";
    EXPECT_TRUE(w.perform("chat.message-edit", a11y::semantic_tag::set_text, "changed"));
    EXPECT_EQ(w.app.inputs.edit_input.text(), "changed");

    w.app.selection.open_thread = "m_1";
    EXPECT_TRUE(w.perform("chat.thread-composer", a11y::semantic_tag::set_text, "in thread"));
    // The thread's draft key adds "::t::" and the thread's root id to the channel's key. Unlike
    // the main composer, this request leaves the thread composer focused.
    EXPECT_EQ(w.app.inputs.drafts.get("u_me::c_a1::t::m_1"), "in thread");
    EXPECT_TRUE(w.app.selection.thread_composer_focused);
}

TEST(Accessibility, ContextMenuItems) {
    World w;
    // With no context menu open, no item id resolves.
    EXPECT_FALSE(w.perform("context-menu:item:0", a11y::semantic_tag::click));

    OpenContextMenu open;
    open.menu.push("Rename", [] {}, false, "edit");
    open.menu.push("Delete", [] {}, true, "delete");
    open.menu.open = true;
    open.subject = MenuSubject{MenuSubject::Kind::Channel, "c_a1"};
    // items lines up with the pushed entries by index, so item 1 is DeleteChannel.
    open.items = {Command::RenameChannel, Command::DeleteChannel};
    w.app.popups.context_menu = open;

    const a11y::AccessNode root = accessibility_tree(w.app);
    ASSERT_FALSE(root.children.empty());
    // The menu's node is appended after all other children of the root.
    const a11y::AccessNode& menu = root.children.back();
    EXPECT_EQ(menu.label, w.app.popups.context_menu->menu.access_node()->label);  // the menu's own node
    EXPECT_EQ(menu.bounds, w.app.popups.context_menu->menu.rect());                // where it is drawn
    ASSERT_EQ(menu.children.size(), 2u);
    EXPECT_EQ(menu.children[1].label, "Delete");
    EXPECT_EQ(menu.children[1].semantic_id, "context-menu:item:1");
    EXPECT_EQ(menu.children[1].bounds, w.app.popups.context_menu->menu.item_rect(1));

    // Taking the focus highlights an item without choosing it; the highlighted item is focused.
    EXPECT_TRUE(w.perform("context-menu:item:1", a11y::semantic_tag::focus));
    ASSERT_TRUE(w.app.popups.context_menu.has_value());
    EXPECT_EQ(w.app.popups.context_menu->menu.highlighted(), 1u);
    const a11y::AccessNode highlighted = accessibility_tree(w.app).children.back();
    EXPECT_FALSE(highlighted.children[0].focused);
    EXPECT_TRUE(highlighted.children[1].focused);

    // An item that is not there, or a request that is no activation, leaves the menu open.
    EXPECT_FALSE(w.perform("context-menu:item:1", a11y::semantic_tag::set_text, "x"));
    // An index past the two items, or one that is not a number, is refused.
    EXPECT_FALSE(w.perform("context-menu:item:7", a11y::semantic_tag::click));
    EXPECT_FALSE(w.perform("context-menu:item:x", a11y::semantic_tag::click));
    ASSERT_TRUE(w.app.popups.context_menu.has_value());

    // Without write permission the choice closes the menu and changes nothing.
    w.app.identity.permissions = welm_ui::PermissionContext::read_only();
    const auto heads = w.doc.heads();
    // The click still counts as handled: it closes the menu even though the document stays
    // unchanged.
    EXPECT_TRUE(w.perform("context-menu:item:1", a11y::semantic_tag::click));
    EXPECT_FALSE(w.app.popups.context_menu.has_value());
    EXPECT_EQ(w.doc.heads(), heads);
}

TEST(Accessibility, SyntheticNodes) {
    World w;
    w.draw_targets();
    using welm_ui::widget::SyntheticId;
    // {1, 2} is the Send button's rect. {1, 4} is past the four targets, and a first part other
    // than 1 gives no rect.
    EXPECT_EQ(w.app.synthetic_accessibility_rect(SyntheticId{1, 2}), (welm_ui::Rect{800, 600, 840, 640}));
    EXPECT_EQ(w.app.synthetic_accessibility_rect(SyntheticId{1, 4}), std::nullopt);
    EXPECT_EQ(w.app.synthetic_accessibility_rect(SyntheticId{2, 0}), std::nullopt);

    w.app.popups.focus_index = 3;
    // Failed focus requests leave the ring where it was, at 3.
    EXPECT_FALSE(w.app.focus_synthetic_accessibility(SyntheticId{1, 4}));
    EXPECT_FALSE(w.app.focus_synthetic_accessibility(SyntheticId{0, 1}));
    EXPECT_EQ(w.app.popups.focus_index, 3u);
    EXPECT_TRUE(w.app.focus_synthetic_accessibility(SyntheticId{1, 2}));
    EXPECT_EQ(w.app.popups.focus_index, 2u);
    // The composer takes the ring and the caret: the ring is off every control.
    w.app.selection.thread_composer_focused = true;
    // {1, 1} is the composer. Focusing it clears the ring, takes the caret away from the thread
    // composer and focuses the main input.
    EXPECT_TRUE(w.app.focus_synthetic_accessibility(SyntheticId{1, 1}));
    EXPECT_EQ(w.app.popups.focus_index, std::nullopt);
    EXPECT_FALSE(w.app.selection.thread_composer_focused);
    EXPECT_TRUE(w.app.inputs.composer.focused());
}

}  // namespace
}  // namespace chat
