// Window input: the Escape cascade, focus cycling, scrolling and the context menus.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/accessibility.h"
#include "app/chat_app.h"
#include "app/composer.h"
#include "app/input.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "directories/local_identity.h"
#include "doc/seed.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace chat {
namespace {

using namespace chat::testing;
using welm_ui::NamedKey;

// Each test starts from the seeded demo document and a live app in a 1280 × 800 window. send
// pushes one event through handle_input_event and returns whether it was handled; the helpers wrap
// named keys, pointer moves and button presses.
class InputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // If seeding fails, the assertion stops SetUp, so no test runs on an empty document.
        ASSERT_TRUE(seed_demo_data(doc).has_value());
        app = demo_live_app(doc);
        app.layout.window_rect = {0, 0, 1280, 800};
    }

    // scale is the physical-to-logical factor: pointer positions and pixel scrolls are divided by
    // it, as the scale-2 cases below show.
    bool send(welm_ui::Event event, std::uint32_t modifiers = 0, double scale = 1.0) {
        bool handled = false;
        handle_input_event(app, event, welm_ui::EventContext{modifiers, 0}, doc, handled, scale);
        return handled;
    }
    bool named(NamedKey k, std::uint32_t modifiers = 0) { return send(welm_ui::KeyEvent{k, false}, modifiers); }
    bool move_to(double x, double y) { return send(welm_ui::PointerMoveEvent{{x, y}}); }
    bool button(std::uint8_t b, bool released = false) { return send(welm_ui::PointerButtonEvent{b, released}); }

    // Declared before app, so the document exists when SetUp builds the app from it.
    automerge_doc::Document doc = make_doc();
    ChatApp app;
};

// Each Escape closes only the innermost open thing, in this order: the attachment popover, the
// emoji picker with its target, the history message, the expanded call view, then the open thread.
// Once nothing is left, Escape is reported unhandled.
TEST_F(InputTest, EscapeClosesOneThingAtATimeInOrder) {
    app.attachments.attachment_popover_open = true;
    app.popups.emoji_picker_open = true;
    app.selection.emoji_target = "m_me1";
    app.selection.history_message = "m_kilda";
    app.call.call_view.expanded = true;
    app.selection.open_thread = "m_concept";
    app.selection.thread_composer_focused = true;

    ASSERT_TRUE(named(NamedKey::Escape));
    EXPECT_FALSE(app.attachments.attachment_popover_open);
    EXPECT_TRUE(app.popups.emoji_picker_open);

    ASSERT_TRUE(named(NamedKey::Escape));
    EXPECT_FALSE(app.popups.emoji_picker_open);
    EXPECT_EQ(app.selection.emoji_target, std::nullopt);
    EXPECT_EQ(app.selection.history_message, "m_kilda");

    ASSERT_TRUE(named(NamedKey::Escape));
    EXPECT_EQ(app.selection.history_message, std::nullopt);
    EXPECT_TRUE(app.call.call_view.expanded);

    // Cleared first so that the true read afterwards can only come from collapsing the call view.
    app.layout.relayout_requested = false;
    ASSERT_TRUE(named(NamedKey::Escape));
    EXPECT_FALSE(app.call.call_view.expanded);
    EXPECT_TRUE(app.layout.relayout_requested);
    EXPECT_EQ(app.selection.open_thread, "m_concept");

    ASSERT_TRUE(named(NamedKey::Escape));
    EXPECT_EQ(app.selection.open_thread, std::nullopt);
    EXPECT_FALSE(app.selection.thread_composer_focused);

    EXPECT_FALSE(named(NamedKey::Escape));
}

// A rename takes precedence over the emoji picker, which would otherwise close first: Escape drops
// the rename target and empties its field, but leaves the picker open.
TEST_F(InputTest, EscapeWhileRenamingCancelsOnlyTheRename) {
    app.popups.emoji_picker_open = true;
    start_rename(app, MenuSubject{MenuSubject::Kind::Channel, "c_crit"});
    ASSERT_TRUE(named(NamedKey::Escape));
    EXPECT_EQ(app.selection.rename_target, std::nullopt);
    EXPECT_EQ(app.inputs.rename_input.text(), "");
    EXPECT_TRUE(app.popups.emoji_picker_open);
}

TEST_F(InputTest, OtherKeysAreSwallowedWhileAPopupIsOpen) {
    app.popups.emoji_picker_open = true;
    // With a popup open, a character is reported handled but never reaches the composer.
    EXPECT_TRUE(send(welm_ui::KeyEvent{std::string("x"), false}));
    EXPECT_EQ(app.inputs.composer.text(), "");
    EXPECT_FALSE(send(welm_ui::KeyEvent{NamedKey::Escape, true}));  // releases are not handled
}

TEST_F(InputTest, TabMovesOneFocusAndAFocusedInputTakesItsOwnKeys) {
    app.selection.open_thread = "m_concept";
    // The three targets give focus indexes 0 to 2. Index 1 (FocusMain) is the composer's stop, and
    // 2 is the open thread's composer.
    app.popups.hit_targets = {
        {{0, 0, 10, 10}, UiTarget::Inbox{}},
        {{0, 20, 10, 30}, UiTarget::FocusMain{}},
        {{0, 40, 10, 50}, UiTarget::FocusThread{}},
    };
    const std::vector<AccessibleTarget> targets = collect_hit_targets(app);
    ASSERT_EQ(targets.size(), 3u);
    const std::vector<const Message*> listed = list_messages(app);
    ASSERT_FALSE(listed.empty());
    const std::string newest = listed.back()->id;
    EXPECT_EQ(focused_target(app, targets), 1u);  // the composer has the focus from the start

    // Stops: Inbox, the message list, the composer, the thread's composer.
    ASSERT_TRUE(named(NamedKey::Tab, welm_ui::modifiers::shift));
    EXPECT_EQ(app.popups.focused_message, newest);
    EXPECT_EQ(focused_target(app, targets), std::nullopt);
    ASSERT_TRUE(named(NamedKey::Tab));
    EXPECT_EQ(app.popups.focused_message, std::nullopt);
    EXPECT_EQ(focused_target(app, targets), 1u);
    EXPECT_TRUE(app.inputs.composer.focused());

    // With the ring on the composer, Space and Enter type and send.
    for (const char* typed : {"h", "i", " ", "t", "h", "e", "r", "e"}) {
        ASSERT_TRUE(send(welm_ui::KeyEvent{std::string(typed), false}));
    }
    EXPECT_EQ(app.inputs.composer.text(), "hi there");
    ASSERT_TRUE(named(NamedKey::Enter));
    EXPECT_EQ(app.inputs.composer.text(), "");
    EXPECT_EQ(list_messages(app).back()->text, "hi there");

    ASSERT_TRUE(named(NamedKey::Tab));
    EXPECT_EQ(focused_target(app, targets), 2u);
    EXPECT_TRUE(app.selection.thread_composer_focused);
    // From the thread composer, Tab wraps to Inbox at index 0 and takes focus from both composers.
    ASSERT_TRUE(named(NamedKey::Tab));  // the last wraps to the first
    EXPECT_EQ(app.popups.focus_index, 0u);
    EXPECT_FALSE(app.inputs.composer.focused());
    EXPECT_FALSE(app.inputs.thread_composer.focused());

    // A control takes Enter and Space; a character brings the focus back to the caret's input.
    ASSERT_TRUE(send(welm_ui::KeyEvent{std::string(" "), false}));
    EXPECT_TRUE(app.selection.inbox_mode);
    EXPECT_FALSE(named(NamedKey::ArrowLeft));  // no key for a button
    EXPECT_EQ(app.popups.focus_index, 0u);
    ASSERT_TRUE(send(welm_ui::KeyEvent{std::string("x"), false}));
    EXPECT_EQ(app.popups.focus_index, std::nullopt);
    EXPECT_EQ(app.inputs.composer.text() + app.inputs.thread_composer.text(), "x");

    // With no targets and no messages there is no stop, so Tab leaves focus_index empty.
    app.popups.hit_targets.clear();
    app.view.messages.clear();
    ASSERT_TRUE(named(NamedKey::Tab));
    EXPECT_EQ(app.popups.focus_index, std::nullopt);
}

TEST_F(InputTest, ArrowsMoveAlongTheMessagesAndShiftF10OpensTheFocusedOnesMenu) {
    const std::vector<const Message*> listed = list_messages(app);
    ASSERT_GE(listed.size(), 3u);
    const std::string last = listed.back()->id;
    const std::string before_last = listed[listed.size() - 2]->id;
    focus_message(app, last);
    // ArrowDown on the newest message has nowhere to go; the other keys move to the previous,
    // first and last message.
    ASSERT_TRUE(named(NamedKey::ArrowDown));  // the newest stays
    EXPECT_EQ(app.popups.focused_message, last);
    ASSERT_TRUE(named(NamedKey::ArrowUp));
    EXPECT_EQ(app.popups.focused_message, before_last);
    ASSERT_TRUE(named(NamedKey::Home));
    EXPECT_EQ(app.popups.focused_message, listed.front()->id);
    ASSERT_TRUE(named(NamedKey::End));
    EXPECT_EQ(app.popups.focused_message, last);

    // F10 alone does nothing; with Shift it opens the menu with its first item highlighted, the
    // menu takes the arrows, and Escape closes it with the focus back on the message.
    named(NamedKey::F10);
    EXPECT_FALSE(app.popups.context_menu.has_value());
    ASSERT_TRUE(named(NamedKey::F10, welm_ui::modifiers::shift));
    ASSERT_TRUE(app.popups.context_menu.has_value());
    EXPECT_EQ(app.popups.context_menu->subject.id, last);
    EXPECT_EQ(app.popups.context_menu->menu.highlighted(), 0u);
    EXPECT_EQ(app.popups.context_menu->items, context_menu_for_target(app, UiTarget::MessageMenu{last}).items);
    ASSERT_TRUE(named(NamedKey::ArrowDown));
    EXPECT_EQ(app.popups.context_menu->menu.highlighted(), 1u);
    EXPECT_EQ(app.popups.focused_message, last);
    ASSERT_TRUE(named(NamedKey::Escape));
    EXPECT_FALSE(app.popups.context_menu.has_value());
    EXPECT_EQ(app.popups.focused_message, last);

    // The Menu key too; choosing Reply in thread moves the focus to the thread's composer.
    ASSERT_TRUE(named(NamedKey::ContextMenu));
    ASSERT_TRUE(app.popups.context_menu.has_value());
    const std::vector<Command> items = app.popups.context_menu->items;
    const auto reply = std::find(items.begin(), items.end(), Command::ReplyInThread);
    ASSERT_NE(reply, items.end());
    // Steps the highlight from item 0 down to Reply in thread, one ArrowDown per item before it,
    // so that Enter runs that command.
    for (auto it = items.begin(); it != reply; ++it) ASSERT_TRUE(named(NamedKey::ArrowDown));
    ASSERT_TRUE(named(NamedKey::Enter));
    EXPECT_EQ(app.selection.open_thread, last);
    EXPECT_EQ(app.popups.focused_message, std::nullopt);
    EXPECT_TRUE(app.selection.thread_composer_focused);

    // Escape from a message gives the focus back to the composer.
    app.selection.open_thread.reset();
    app.selection.thread_composer_focused = false;
    focus_message(app, last);
    ASSERT_TRUE(named(NamedKey::Escape));
    EXPECT_EQ(app.popups.focused_message, std::nullopt);
    EXPECT_TRUE(app.inputs.composer.focused());
}

TEST_F(InputTest, TheOpenEmojiPickerHoldsTheFocus) {
    app.popups.emoji_picker_open = true;
    // With the picker open and no emoji target, the picker owns the focus, so it starts on its
    // first cell, index 2.
    app.selection.emoji_target.reset();
    app.popups.hit_targets = {
        {{0, 0, 10, 10}, UiTarget::Inbox{}},
        {{0, 20, 10, 30}, UiTarget::FocusMain{}},
        {{100, 0, 110, 10}, UiTarget::EmojiChoice{"😀"}},
        {{110, 0, 120, 10}, UiTarget::EmojiChoice{"😂"}},
        {{100, 10, 110, 20}, UiTarget::EmojiChoice{"🙂"}},
    };
    const std::vector<AccessibleTarget> targets = collect_hit_targets(app);
    EXPECT_EQ(focused_target(app, targets), 2u);
    // Arrows move by cell geometry: the cell at (100, 10) lies under the first, at index 4.
    ASSERT_TRUE(named(NamedKey::ArrowDown));  // the cell below
    EXPECT_EQ(focused_target(app, targets), 4u);
    ASSERT_TRUE(named(NamedKey::Tab));  // Tab stays in the picker, round to its first cell
    EXPECT_EQ(focused_target(app, targets), 2u);
    ASSERT_TRUE(named(NamedKey::ArrowRight));
    // ArrowRight moves to the cell right of the first; Enter inserts its emoji into the composer,
    // closes the picker and returns the focus to the composer, index 1.
    ASSERT_TRUE(named(NamedKey::Enter));
    EXPECT_FALSE(app.popups.emoji_picker_open);
    EXPECT_EQ(app.inputs.composer.text(), "😂");
    EXPECT_EQ(focused_target(app, targets), 1u);
}

TEST_F(InputTest, ControlEndJumpsToLatestAndScrollMovesTheList) {
    app.selection.scroll_offset = 0.0;
    // Three lines move the offset to 132, 44 per line, and scrolling away from the end drops
    // stick_to_bottom.
    ASSERT_TRUE(send(welm_ui::ScrollEvent{welm_ui::ScrollEvent::Lines{0.0f, 3.0f}}));
    EXPECT_EQ(app.selection.scroll_offset, 132.0);
    EXPECT_FALSE(app.selection.stick_to_bottom);
    // 40 physical pixels at scale 2 are 20 logical, so 132 - 20 gives 112.
    ASSERT_TRUE(send(welm_ui::ScrollEvent{welm_ui::ScrollEvent::Pixels{0.0, -40.0}}, 0, 2.0));
    EXPECT_EQ(app.selection.scroll_offset, 112.0);

    ASSERT_TRUE(send(welm_ui::KeyEvent{std::string("x"), false}));
    // Control+End jumps to the latest messages, resetting the offset to 0 and sticking to the
    // bottom, without touching the text typed into the composer.
    ASSERT_TRUE(named(NamedKey::End, welm_ui::modifiers::control));
    EXPECT_EQ(app.selection.scroll_offset, 0.0);
    EXPECT_TRUE(app.selection.stick_to_bottom);
    EXPECT_EQ(app.inputs.composer.text(), "x");
}

TEST_F(InputTest, MenuOfEachTarget) {
    using K = MenuSubject::Kind;
    struct Case {
        UiTarget target;
        MenuSubject subject;
        std::vector<std::string_view> labels;  // as the menu shows them
    };
    const std::vector<std::string_view> channel{"Rename", "Move up", "Move down", "Archive / unarchive", "Delete"};
    const std::vector<std::string_view> category{"New text channel", "New voice channel", "Rename",
                                                 "Collapse / expand", "Delete"};
    // Voice and text channels share one menu. AddChannel's subject is its category, not the
    // workspace. Targets with no menu of their own, such as Send and Dismiss, fall back to the
    // selected workspace's menu.
    const std::vector<Case> cases{
        {UiTarget::Channel{"c_a"}, {K::Channel, "c_a"}, channel},
        {UiTarget::VoiceChannel{"c_v"}, {K::Channel, "c_v"}, channel},
        {UiTarget::CategoryToggle{"cat_x"}, {K::Category, "cat_x"}, category},
        {UiTarget::AddChannel{"ws_acme", "cat_y"}, {K::Category, "cat_y"}, category},
        {UiTarget::MessageMenu{"m_me1"},
         {K::Message, "m_me1"},
         {"Edit message", "Pin / unpin", "Delete message", "Add reaction", "Reply in thread"}},
        {UiTarget::Send{}, {K::Workspace, "ws_acme"}, {"New category"}},
        {UiTarget::Dismiss{}, {K::Workspace, "ws_acme"}, {"New category"}},
    };
    for (const Case& c : cases) {
        const ContextMenuChoice choice = context_menu_for_target(app, c.target);
        EXPECT_EQ(choice.subject, c.subject) << ui_target_debug(c.target);
        std::vector<std::string_view> labels;
        for (const Command command : choice.items) labels.push_back(command_spec(command).menu_label);
        EXPECT_EQ(labels, c.labels) << ui_target_debug(c.target);
    }
}

TEST_F(InputTest, SecondaryClickOpensTheMenuAndAPrimaryClickElsewhereIsConsumed) {
    // The later MessageMenu entry must win over the window-wide Dismiss entry beneath it.
    app.popups.hit_targets = {
        {{0, 0, 1280, 800}, UiTarget::Dismiss{}},
        {{100, 100, 200, 130}, UiTarget::MessageMenu{"m_me1"}},
    };
    EXPECT_FALSE(app.has_open_popup());
    move_to(300, 300);  // physical pixels at scale 2 below
    // The move at scale 2 becomes (150, 115), inside the message's rect, so the secondary button
    // opens that message's 5-item menu.
    send(welm_ui::PointerMoveEvent{{300, 230}}, 0, 2.0);
    EXPECT_EQ(app.popups.pointer_position, (welm_ui::Point{150, 115}));
    ASSERT_TRUE(button(1));
    ASSERT_TRUE(app.has_open_popup());
    ASSERT_TRUE(app.popup_rect().has_value());
    EXPECT_EQ(app.popups.context_menu->subject, (MenuSubject{MenuSubject::Kind::Message, "m_me1"}));
    ASSERT_EQ(app.popups.context_menu->menu.items.size(), 5u);
    EXPECT_EQ(app.popups.context_menu->menu.items[2].label, "Delete message");
    EXPECT_TRUE(app.popups.context_menu->menu.items[2].destructive);

    // A secondary click elsewhere replaces it with the menu of the new place.
    move_to(900, 700);
    ASSERT_TRUE(button(1));
    ASSERT_TRUE(app.popups.context_menu.has_value());
    EXPECT_EQ(app.popups.context_menu->items, (std::vector<Command>{Command::NewCategory}));
    const welm_ui::Rect menu = *app.popup_rect();
    EXPECT_LE(menu.right, 1280.0);
    EXPECT_LE(menu.bottom, 800.0);

    // A primary click far from the menu closes it and reaches nothing else.
    move_to(20, 20);
    app.popups.hit_targets.push_back({{0, 0, 40, 40}, UiTarget::Inbox{}});
    ASSERT_TRUE(button(0));
    EXPECT_FALSE(app.has_open_popup());
    EXPECT_FALSE(app.selection.inbox_mode);
}

TEST_F(InputTest, PressOnAChannelRowStartsASwipeInsteadOfOpeningIt) {
    const std::vector<const Channel*> refs = sorted_channel_refs(app);
    ASSERT_GE(refs.size(), 2u);
    // Picks a channel that is not the selected one, so that a wrongly opened row would show up as
    // a change of selection; index is its place in the sorted order.
    const std::string other = refs[1]->id == app.selection.selected_channel ? refs[0]->id : refs[1]->id;
    const std::size_t index = refs[1]->id == other ? 1 : 0;
    app.popups.hit_targets = {{{0, 0, 200, 40}, UiTarget::Channel{other}}};
    move_to(150, 20);
    // Pressing starts a drag that records the channel's sorted index and does not select the
    // channel.
    ASSERT_TRUE(button(0));
    EXPECT_TRUE(app.popups.channel_drag.active);
    EXPECT_EQ(app.popups.channel_drag.channel_index, index);
    EXPECT_NE(app.selection.selected_channel, other);
    move_to(60, 22);  // 90 to the left
    EXPECT_EQ(app.popups.channel_drag.current, (welm_ui::Point{60, 22}));
    // Releasing the button ends the drag.
    button(0, true);
    EXPECT_FALSE(app.popups.channel_drag.active);
}

TEST_F(InputTest, DraggingTheCallOutOfTheWindowParksASurfaceRequest) {
    open_call_view(app.call.call_view, "v_standup");
    const welm_ui::Rect handle = floating_call_rect(app);
    // The drag handle is a 40-high strip directly above the floating call's rect.
    app.popups.hit_targets = {HitTarget{{handle.left, handle.top - 40, handle.right, handle.top}, UiTarget::CallDragHandle{}}};

    move_to(handle.left + 20, handle.top - 20);
    // Pressing on the handle starts the placement drag and gives the surface a positive width.
    EXPECT_TRUE(button(0));
    EXPECT_TRUE(app.call.call_view.placement.drag_active());
    EXPECT_GT(app.call.call_view.surface_width, 0.0);

    // Far outside the window the surface goes to the desktop, and the request waits for the host.
    EXPECT_TRUE(move_to(-2000, -2000));
    ASSERT_TRUE(app.call.deferred_floating_request.has_value());
    EXPECT_TRUE(app.call.deferred_floating_request->outer_rect.has_value());

    button(0, true);
    EXPECT_FALSE(app.call.call_view.placement.drag_active());
}

TEST_F(InputTest, ComposerBarPushesItsTargetsAboveItsFocusTarget) {
    welm_ui::TextRenderer text;
    welm_ui::Scene scene;
    const welm_ui::Theme theme = welm_ui::Theme::dark();
    const PaintContext paint{scene, welm_ui::Transform::identity(), text, theme};
    const welm_ui::Rect bar{100, 700, 900, 760};
    // The bar is drawn twice, with and without the attach button, starting each time from an empty
    // target list.
    for (const bool attach : {true, false}) {
        app.popups.hit_targets.clear();
        const welm_ui::Rect input = draw_composer(app, paint, bar, true, true, UiTarget::FocusThread{}, attach);
        // The input starts 12 in from the bar's left edge, or 54 in when the attach button takes
        // room, and is inset 4 from its top and bottom.
        EXPECT_EQ(input, (welm_ui::Rect{attach ? 154.0 : 112.0, 704, 784, 756}));
        // Targets are pushed in this order: the focus target first, then Attach if present, Send
        // and the emoji button. Targets pushed later win a hit test, as the click on Send at (870,
        // 730) checks.
        std::vector<UiTarget> expected{UiTarget::FocusThread{}};
        if (attach) expected.push_back(UiTarget::Attach{});
        expected.push_back(UiTarget::Send{});
        expected.push_back(UiTarget::ComposerEmoji{{652, 692}});
        std::vector<UiTarget> pushed;
        for (const HitTarget& hit : app.popups.hit_targets) pushed.push_back(hit.target);
        EXPECT_EQ(pushed, expected);
        // A click on the send button hits it, not the bar behind it.
        EXPECT_EQ(hit_test(app.popups, {870, 730}), UiTarget(UiTarget::Send{}));
    }
}

}  // namespace
}  // namespace chat
