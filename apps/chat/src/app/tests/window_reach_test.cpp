// The demo window drawn at the sizes and text scales a new user meets and driven with real
// input events: what can be reached, what covers what, and what a click leaves on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/call_media.h"
#include "app/call_membership.h"
#include "app/call_stage.h"
#include "app/chat_app.h"
#include "app/commands.h"
#include "app/delete_confirm.h"
#include "app/frame.h"
#include "app/input.h"
#include "app/tests/app_test_support.h"
#include "app/tooltip_host.h"
#include "app/view_model.h"
#include "doc/readers.h"
#include "doc/seed.h"
#include "media/pipelines.h"
#include "doc/structure.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace chat {

// Failures name the target rather than dump its bytes.
void PrintTo(const UiTarget& target, std::ostream* os) {
    *os << ui_target_debug(target);
}

namespace {

using namespace std::chrono_literals;
using namespace chat::testing;
using welm_ui::Point;
using welm_ui::Rect;

struct Size {
    double width;
    double height;
    float scale;
};

std::string describe(const Size& size) {
    return std::to_string(static_cast<int>(size.width)) + "x" +
           std::to_string(static_cast<int>(size.height)) + " scale " + std::to_string(size.scale);
}

Point centre(const Rect& r) {
    return {(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0};
}

std::uint32_t argb(welm_ui::Color c) {
    const auto b = [](float v) { return static_cast<std::uint32_t>(v * 255.0f + 0.5f); };
    return 0xFF000000u | (b(c.r) << 16) | (b(c.g) << 8) | b(c.b);
}

// The demo world as the local user sees it live, with frames drawn into a recording scene and
// input delivered as the window delivers it.
class WindowReach : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(seed_demo_data(doc).has_value());
        app = demo_live_app(doc);
    }

    void draw(const Size& size) {
        size_ = size;
        state.set_theme(welm_ui::Theme::dark().with_text_scale(size.scale));
        app.layout.window_rect = Rect{0, 0, size.width, size.height};
        scene = welm_ui::Scene();
        welm_ui::Painter painter = state.painter(scene, welm_ui::Transform::identity(), context);
        draw_frame(app, state, painter);
    }
    // The pixels of `area` of the last frame, row by row.
    std::vector<std::uint32_t> pixels(const Rect& area) {
        welm_ui::OffscreenRenderer out(static_cast<std::uint32_t>(size_.width),
                                       static_cast<std::uint32_t>(size_.height));
        EXPECT_TRUE(out.render_resilient(scene, welm_ui::Transform::identity()));
        std::vector<std::uint32_t> found;
        for (auto y = static_cast<std::uint32_t>(area.top);
             y < static_cast<std::uint32_t>(area.bottom); ++y) {
            for (auto x = static_cast<std::uint32_t>(area.left);
                 x < static_cast<std::uint32_t>(area.right); ++x) {
                found.push_back(out.argb_at(x, y));
            }
        }
        return found;
    }
    // Whether every pixel of `area` of the last frame has the colour `expected`.
    bool all_pixels(const Rect& area, welm_ui::Color expected) {
        const std::vector<std::uint32_t> found = pixels(area);
        return std::all_of(found.begin(), found.end(),
                           [&](std::uint32_t p) { return p == argb(expected); });
    }

    bool send(const welm_ui::Event& event) {
        bool handled = false;
        handle_input_event(app, event, welm_ui::EventContext{0, 0}, doc, handled, 1.0);
        return handled;
    }
    void move_to(Point p) { send(welm_ui::PointerMoveEvent{p}); }
    void click(Point p, std::uint8_t button = 0) {
        move_to(p);
        send(welm_ui::PointerButtonEvent{button, false});
        send(welm_ui::PointerButtonEvent{button, true});
    }

    const HitTarget* find(const UiTarget& target) const {
        for (const HitTarget& hit : app.popups.hit_targets) {
            if (hit.target == target) return &hit;
        }
        return nullptr;
    }
    // The newest (lowest) message-menu region of a message by someone else, or of one's own;
    // `unreacted` asks for a message without reactions.
    const HitTarget* message_menu(bool own, bool unreacted = false) const {
        for (auto it = app.popups.hit_targets.rbegin(); it != app.popups.hit_targets.rend(); ++it) {
            const HitTarget& hit = *it;
            const auto* menu = std::get_if<UiTarget::MessageMenu>(&hit.target.value);
            if (menu == nullptr) continue;
            const Message* message = lookup_message(app, menu->msg);
            if (message == nullptr || is_self_id(app.identity, message->author) != own) continue;
            if (!unreacted || message->reactions.empty()) return &hit;
        }
        return nullptr;
    }

    automerge_doc::Document doc = make_doc();
    ChatApp app;
    welm_ui::State state{welm_ui::PresenceCtx::empty(), welm_ui::PermissionContext::permissive(),
                         welm_ui::TextRenderer()};
    welm_ui::Scene scene;
    welm_ui::DrawContext context;
    Size size_{};
};

TEST_F(WindowReach, NavigationToggleStaysReachableAndNeverCoversTheFlap) {
    // A thread opened in the wide window, then the window narrowed: the thread's panel closes with
    // the breakpoint, and the "☰" is there to reach the channels.
    app.selection.open_thread = "m_concept";
    app.layout.right_panel.override_open = true;  // as opening the thread does
    app.layout.right_panel.value = 1.0;
    draw({1280, 800, 1.0f});
    draw({600, 800, 1.0f});
    ASSERT_TRUE(app.layout.narrow);
    EXPECT_EQ(find(UiTarget::ToggleLeftFlap{}), nullptr);  // the thread is still sliding out
    app.layout.right_panel.value = 0.0;                           // and has gone, as has the flap
    app.layout.left_panel.value = 0.0;
    draw({600, 800, 1.0f});
    ASSERT_TRUE(app.selection.open_thread.has_value());
    const HitTarget* toggle = find(UiTarget::ToggleLeftFlap{});
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(hit_test(app.popups, centre(toggle->rect)), UiTarget(UiTarget::ToggleLeftFlap{}));

    // The narrow flap slides over the "☰": where both lie, the open flap's Inbox button is hit.
    app.selection.open_thread.reset();
    const Point both{20.0, 30.0};
    struct Case {
        bool flap_open;
        UiTarget hit;
    };
    for (const Case& c : {Case{true, UiTarget::Inbox{}}, Case{false, UiTarget::ToggleLeftFlap{}}}) {
        SCOPED_TRACE(c.flap_open);
        app.layout.left_panel.override_open = c.flap_open;
        app.layout.left_panel.value = c.flap_open ? 1.0 : 0.0;
        draw({700, 800, 1.0f});
        EXPECT_EQ(hit_test(app.popups, both), c.hit);
    }
    // Where the "☰" lies, the open flap shows its rail as the docked rail of the wide window does.
    const HitTarget* closed_toggle = find(UiTarget::ToggleLeftFlap{});
    ASSERT_NE(closed_toggle, nullptr);
    const Rect toggle_area = closed_toggle->rect;
    app.layout.left_panel.override_open.reset();
    draw({1280, 800, 1.0f});
    ASSERT_EQ(find(UiTarget::ToggleLeftFlap{}), nullptr);
    const std::vector<std::uint32_t> docked = pixels(toggle_area);
    draw({700, 800, 1.0f});  // narrowing drops the choice made in the wide window
    app.layout.left_panel.override_open = true;
    app.layout.left_panel.value = 1.0;
    draw({700, 800, 1.0f});
    EXPECT_TRUE(pixels(toggle_area) == docked);
}

// The Inbox button's tooltip, shown below it over the rail, is taken away by a press, a key, a
// resize and a popup opening; a press or a key keeps it away while the pointer rests there.
TEST_F(WindowReach, HoverTooltipGoesOnPressKeyResizeAndPopup) {
    const welm_ui::Theme theme = welm_ui::Theme::dark();
    const Point inbox{34.0, 40.0};
    const Rect under_tooltip{0.0, 70.0, 16.0, 81.0};  // plain rail below the Inbox button
    const auto show_tooltip = [&] {
        draw({1280, 800, 1.0f});
        move_to(inbox);
        app.popups.tooltips.since -= 1s;
        draw({1280, 800, 1.0f});
        ASSERT_TRUE(app.popups.tooltips.current().has_value());
        ASSERT_FALSE(all_pixels(under_tooltip, theme.rail_surface));
    };
    struct Case {
        const char* name;
        void (*act)(WindowReach&);
        Size next;
        bool stays_hidden_on_rest;
    };
    const Case cases[] = {
        {"press",
         [](WindowReach& t) {
             t.send(welm_ui::PointerButtonEvent{0, false});
         },
         {1280, 800, 1.0f},
         true},
        {"key",
         [](WindowReach& t) {
             t.send(welm_ui::KeyEvent{welm_ui::NamedKey::Escape, false});
         },
         {1280, 800, 1.0f},
         true},
        {"resize", [](WindowReach&) {}, {1100, 760, 1.0f}, false},
        {"popup",
         [](WindowReach& t) { t.app.attachments.attachment_popover_open = true; },
         {1280, 800, 1.0f},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app = demo_live_app(doc);
        show_tooltip();
        c.act(*this);
        draw(c.next);
        EXPECT_FALSE(app.popups.tooltips.current().has_value());
        EXPECT_TRUE(all_pixels(under_tooltip, theme.rail_surface));
        if (c.stays_hidden_on_rest) {
            move_to({inbox.x + 1.0, inbox.y});
            app.popups.tooltips.since -= 1s;
            draw(c.next);
            EXPECT_FALSE(app.popups.tooltips.current().has_value());
        }
    }

    // Under an open popup's background the buttons beneath get no tooltip.
    app = demo_live_app(doc);
    app.selection.history_message = "m_me2";
    app.popups.history_anchor = {900.0, 300.0};
    draw({1280, 800, 1.0f});
    move_to(inbox);
    app.popups.tooltips.since -= 1s;
    draw({1280, 800, 1.0f});
    EXPECT_FALSE(app.popups.tooltips.current().has_value());
}

TEST(TooltipHost, HiddenTooltipComesBackOnlyAfterThePointerLeavesIt) {
    const auto t0 = TooltipHost::Clock::time_point{} + 10s;
    TooltipHost host;
    const TooltipChoice send{"Send message", Rect{0, 0, 10, 10}};
    host.on_pointer(send, t0);
    ASSERT_TRUE(host.tick(t0 + 500ms));
    host.hide();
    EXPECT_FALSE(host.current().has_value());
    EXPECT_FALSE(host.on_pointer(send, t0 + 600ms));
    EXPECT_FALSE(host.tick(t0 + 2s));
    EXPECT_FALSE(host.has_pending());
    // Away and back: it waits for the delay again.
    host.on_pointer(std::nullopt, t0 + 3s);
    EXPECT_TRUE(host.on_pointer(send, t0 + 4s));
    EXPECT_FALSE(host.tick(t0 + 4s));
    EXPECT_TRUE(host.tick(t0 + 4500ms));

    // The first frame's window is no resize; a popup hides it only as it opens.
    TooltipHost framed;
    framed.note_frame(Rect{0, 0, 800, 600}, false);
    framed.on_pointer(send, t0);
    ASSERT_TRUE(framed.tick(t0 + 1s));
    framed.note_frame(Rect{0, 0, 800, 600}, false);
    EXPECT_TRUE(framed.current().has_value());
    framed.note_frame(Rect{0, 0, 800, 600}, true);
    EXPECT_FALSE(framed.current().has_value());
}

TEST_F(WindowReach, EveryMessageOffersReactionAndThreadFromItsMenu) {
    for (const Size& size : {Size{1280, 800, 1.0f}, Size{800, 600, 1.0f}, Size{480, 800, 1.0f},
                             Size{1280, 800, 1.5f}}) {
        SCOPED_TRACE(describe(size));
        doc = make_doc();
        ASSERT_TRUE(seed_demo_data(doc).has_value());
        app = demo_live_app(doc);
        app.selection.open_thread.reset();
        draw(size);

        // Someone else's message without reactions: reaction and thread only. Only rows on
        // screen have targets, so one is scrolled to when none shows.
        const HitTarget* other = message_menu(false, true);
        if (other == nullptr) {
            for (auto it = app.view.messages.rbegin(); it != app.view.messages.rend(); ++it) {
                if (it->parent || is_self_id(app.identity, it->author) || !it->reactions.empty()) continue;
                app.selection.reveal_message = it->id;
                app.selection.reveal_pending = true;
                break;
            }
            draw(size);
            other = message_menu(false, true);
        }
        ASSERT_NE(other, nullptr);
        const std::string msg = std::get<UiTarget::MessageMenu>(other->target.value).msg;
        ASSERT_EQ(hit_test(app.popups, centre(other->rect)), other->target);
        click(centre(other->rect), 1);
        ASSERT_TRUE(app.popups.context_menu.has_value());
        EXPECT_EQ(app.popups.context_menu->items,
                  (std::vector<Command>{Command::AddReaction, Command::ReplyInThread}));
        EXPECT_EQ(app.popups.context_menu->menu.items[0].label, "Add reaction");
        EXPECT_EQ(app.popups.context_menu->menu.items[1].label, "Reply in thread");

        // Add reaction opens the picker for that message; the first emoji picked is its first
        // reaction.
        click(centre(app.popups.context_menu->menu.item_rect(0)));
        EXPECT_FALSE(app.popups.context_menu.has_value());
        EXPECT_TRUE(app.popups.emoji_picker_open);
        EXPECT_EQ(app.selection.emoji_target, msg);
        run_ui_command(app, UiTarget::EmojiChoice{"\xF0\x9F\x9A\x80"}, doc);  // 🚀
        const Message* reacted = lookup_message(app, msg);
        ASSERT_NE(reacted, nullptr);
        EXPECT_TRUE(std::any_of(
            reacted->reactions.begin(), reacted->reactions.end(), [&](const Reaction& r) {
                return r.emoji == "\xF0\x9F\x9A\x80" &&
                       std::find(r.users.begin(), r.users.end(), app.identity.local_user.id) !=
                           r.users.end();
            }));

        // Reply in thread opens the thread with its composer focused, also when it is the open one.
        draw(size);
        const HitTarget* again = find(UiTarget::MessageMenu{msg});
        ASSERT_NE(again, nullptr);
        click(centre(again->rect), 1);
        ASSERT_TRUE(app.popups.context_menu.has_value());
        click(centre(app.popups.context_menu->menu.item_rect(1)));
        EXPECT_EQ(app.selection.open_thread, msg);
        EXPECT_TRUE(app.selection.thread_composer_focused);
        EXPECT_EQ(app.layout.right_panel.override_open, std::optional<bool>(true));
        app.selection.thread_composer_focused = false;
        run_context_menu_command(app, {MenuSubject::Kind::Message, msg}, Command::ReplyInThread,
                                 doc);
        EXPECT_EQ(app.selection.open_thread, msg);
        EXPECT_TRUE(app.selection.thread_composer_focused);

        // One's own message keeps its items first.
        app = demo_live_app(doc);
        app.selection.open_thread.reset();
        draw(size);
        const HitTarget* own = message_menu(true);
        ASSERT_NE(own, nullptr);
        click(centre(own->rect), 1);
        ASSERT_TRUE(app.popups.context_menu.has_value());
        EXPECT_EQ(app.popups.context_menu->items,
                  (std::vector<Command>{Command::EditMessage, Command::PinMessage, Command::DeleteMessage,
                                        Command::AddReaction, Command::ReplyInThread}));
        send(welm_ui::KeyEvent{welm_ui::NamedKey::Escape, false});
    }

    // Without write permission others' messages have no menu, and one's own keeps its three items.
    app = demo_live_app(doc);
    app.selection.open_thread.reset();
    app.identity.permissions = welm_ui::PermissionContext::read_only();
    draw({1280, 800, 1.0f});
    EXPECT_EQ(message_menu(false), nullptr);
    const HitTarget* own = message_menu(true);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(context_menu_for_target(app, own->target).items,
              (std::vector<Command>{Command::EditMessage, Command::PinMessage, Command::DeleteMessage}));
    EXPECT_TRUE(context_menu_for_target(app, UiTarget::MessageMenu{"m_no_such"}).items.empty());
}

// Clicking an inbox conversation opens it, whichever workspace it belongs to.
TEST_F(WindowReach, InboxRowsOfEveryWorkspaceOpenOnClick) {
    for (const Size& size : {Size{1280, 800, 1.0f}, Size{800, 600, 1.0f}, Size{480, 800, 1.0f},
                             Size{1280, 800, 1.5f}}) {
        SCOPED_TRACE(describe(size));
        app = demo_live_app(doc);
        app.selection.inbox_mode = true;
        app.layout.left_panel.override_open = true;  // the narrow layout shows the inbox in the flap
        draw(size);
        ASSERT_EQ(app.selection.selected_workspace, "ws_acme");
        const HitTarget* row = nullptr;
        std::string workspace;
        for (const HitTarget& hit : app.popups.hit_targets) {
            const auto* channel = std::get_if<UiTarget::Channel>(&hit.target.value);
            const Channel* record = channel != nullptr ? lookup_channel(app.view, channel->id) : nullptr;
            if (record != nullptr && record->workspace != app.selection.selected_workspace) {
                row = &hit;
                workspace = record->workspace;
                break;
            }
        }
        ASSERT_NE(row, nullptr);
        const std::string id = std::get<UiTarget::Channel>(row->target.value).id;
        ASSERT_EQ(hit_test(app.popups, centre(row->rect)), row->target);
        click(centre(row->rect));
        EXPECT_EQ(app.selection.selected_channel, id);
        EXPECT_EQ(app.selection.selected_workspace, workspace);
        EXPECT_FALSE(app.popups.channel_drag.active);
    }
}

// In a call, the share control starts and stops sharing the screen from the expanded call and
// from the floating call by click, through its access node's action, and as the call resource's
// listed action; each way the document says whether the local user shares.
TEST_F(WindowReach, ShareScreenStartsAndStopsByClickAccessActionAndResourceAction) {
    join_voice_channel(app, "c_warroom", doc);
    ASSERT_TRUE(app.call.call_view.call_active);
    app.media.screen_source_picker = [] { return std::optional<ScreenSource>(ScreenSource{7, 320, 240}); };
    app.media.call_media->screen_capture_opener = [](std::uint32_t, std::uint32_t width,
                                               std::uint32_t height) -> std::optional<VideoCapture> {
        auto launched = launch_capture_pipeline(
            "videotestsrc is-live=true ! video/x-raw,format=RGBA,width=" + std::to_string(width) +
            ",height=" + std::to_string(height) + " ! appsink name=sink sync=false max-buffers=2 drop=true");
        if (!launched) return std::nullopt;
        return VideoCapture{std::move(launched->pipeline), std::move(launched->sink), width, height};
    };
    const auto shared_in_doc = [&] {
        for (const CallParticipant& p : read_call_participants(doc, "c_warroom")) {
            if (p.user == app.identity.local_user.id) return p.sharing;
        }
        return false;
    };
    const auto expect_sharing = [&](bool sharing, const std::string& how) {
        EXPECT_EQ(app.call.call_view.sharing_screen, sharing) << how;
        EXPECT_EQ(shared_in_doc(), sharing) << how;
    };

    for (const bool expanded : {true, false}) {
        SCOPED_TRACE(expanded ? "expanded" : "floating");
        app.call.call_view.expanded = expanded;
        for (const bool start : {true, false}) {
            draw({1280, 800, 1.0f});
            const HitTarget* control = find(UiTarget::CallShareScreen{});
            ASSERT_NE(control, nullptr);
            const std::optional<AccessibleTarget> node = target_label(app, *control);
            ASSERT_TRUE(node);
            EXPECT_EQ(node->label, "Share screen");
            EXPECT_EQ(node->active, !start);
            if (expanded) {
                const std::string label = start ? "Share screen" : "Stop sharing";
                const std::vector<CallControl> controls = call_controls(app).controls;
                EXPECT_TRUE(std::any_of(controls.begin(), controls.end(), [&](const CallControl& c) {
                    return c.target == UiTarget{UiTarget::CallShareScreen{}} && c.label == label && c.active == !start;
                }));
            }
            click(centre(control->rect));
            expect_sharing(start, "click");
        }
    }

    // The access node's action, as an assistive technology runs it.
    draw({1280, 800, 1.0f});
    ASSERT_TRUE(app.perform_semantic_action("chat.call-share-screen",
                                            welm_ui::a11y::SemanticRequest{welm_ui::a11y::semantic_tag::click, {}},
                                            doc));
    expect_sharing(true, "access action");
    ASSERT_TRUE(app.perform_semantic_action("chat.call-share-screen",
                                            welm_ui::a11y::SemanticRequest{welm_ui::a11y::semantic_tag::click, {}},
                                            doc));
    expect_sharing(false, "access action");

    // The call resource lists the command by the table's name for its state; running it shares.
    for (const auto& [action, sharing] : {std::pair{"share-screen", true}, std::pair{"stop-sharing", false}}) {
        welm_actions::Resource call;
        ASSERT_TRUE(app.resource_at(doc, "chat.call:c_warroom", call));
        const welm_actions::ActionSpec* spec = call.find_action(action);
        ASSERT_NE(spec, nullptr) << action;
        EXPECT_EQ(spec->operation_type, welm_actions::OperationType::Effect);
        const welm_ui::widget::OperationOutcome outcome =
            app.operation_outcome(spec->run({}), spec->operation_type, doc, welm_actions::ActionContext{});
        EXPECT_EQ(outcome.kind, welm_ui::widget::OperationResult::Kind::Handled) << outcome.error;
        expect_sharing(sharing, action);
    }
    // Outside the call the operation is refused with the reason.
    welm_actions::Resource call;
    ASSERT_TRUE(app.resource_at(doc, "chat.call:c_warroom", call));
    const welm_actions::EncodedAction share = call.find_action("share-screen")->run({});
    run_ui_command(app, UiTarget::CallLeave{}, doc);
    const welm_ui::widget::OperationOutcome refused =
        app.operation_outcome(share, welm_actions::OperationType::Effect, doc, welm_actions::ActionContext{});
    EXPECT_EQ(refused.kind, welm_ui::widget::OperationResult::Kind::Failed);
    EXPECT_EQ(refused.error, "not in the call of c_warroom");
}


// The rows of the sidebar's channels, in the order they are drawn.
std::vector<HitTarget> channel_rows(const ChatApp& app) {
    std::vector<HitTarget> rows;
    for (const HitTarget& hit : app.popups.hit_targets) {
        if (std::holds_alternative<UiTarget::Channel>(hit.target.value) ||
            std::holds_alternative<UiTarget::VoiceChannel>(hit.target.value)) {
            rows.push_back(hit);
        }
    }
    return rows;
}

bool has_channel(const automerge_doc::Document& doc, std::string_view id) {
    const std::vector<Channel> channels = read_channels(doc);
    return std::any_of(channels.begin(), channels.end(), [&](const Channel& c) { return c.id == id; });
}

// A channel that holds messages goes only once the question is answered with Delete (or
// Enter), by the swipe or the menu alike; Escape, Keep and a click beside the card keep it, and
// a click on the card leaves the question open. An empty channel goes at once.
TEST_F(WindowReach, DeletingAChannelWithMessagesAsksFirst) {
    using welm_ui::NamedKey;
    const auto swipe = [&](const std::string& id) {
        draw({1280, 800, 1.0f});
        const HitTarget* row = find(UiTarget::Channel{id});
        ASSERT_NE(row, nullptr);
        const Point from = centre(row->rect);
        move_to(from);
        send(welm_ui::PointerButtonEvent{0, false});
        move_to({from.x - 130.0, from.y});
        send(welm_ui::PointerButtonEvent{0, true});
    };
    const auto menu_delete = [&](const std::string& id) {
        draw({1280, 800, 1.0f});
        const HitTarget* row = find(UiTarget::Channel{id});
        ASSERT_NE(row, nullptr);
        click(centre(row->rect), 1);
        ASSERT_TRUE(app.popups.context_menu.has_value());
        // Delete is the menu's last item, not its first.
        ASSERT_EQ(app.popups.context_menu->items.back(), Command::DeleteChannel);
        EXPECT_NE(app.popups.context_menu->items.front(), Command::DeleteChannel);
        send(welm_ui::KeyEvent{NamedKey::End, false});
        send(welm_ui::KeyEvent{NamedKey::Enter, false});
    };
    const auto press_button = [&](bool confirm) {
        draw({1280, 800, 1.0f});
        const HitTarget* button = find(UiTarget::DeleteAnswer{confirm});
        ASSERT_NE(button, nullptr);
        click(centre(button->rect));
    };
    const auto click_card = [&] {
        draw({1280, 800, 1.0f});
        click({app.popups.delete_confirmation->card.left + 6.0, app.popups.delete_confirmation->card.top + 6.0});
    };
    const auto click_beside = [&] {
        draw({1280, 800, 1.0f});
        click({app.popups.delete_confirmation->card.left - 20.0, app.popups.delete_confirmation->card.top - 20.0});
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> ask;
        std::function<void()> answer;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"swipe, Escape", swipe, [&] { send(welm_ui::KeyEvent{NamedKey::Escape, false}); }, false},
        {"swipe, Enter", swipe, [&] { send(welm_ui::KeyEvent{NamedKey::Enter, false}); }, true},
        {"menu, Keep", menu_delete, [&] { press_button(false); }, false},
        {"menu, Delete", menu_delete, [&] { press_button(true); }, true},
        {"swipe, click beside", swipe, click_beside, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(seed_demo_data(doc = make_doc()).has_value());
        app = demo_live_app(doc);
        c.ask("c_general");
        ASSERT_TRUE(app.popups.delete_confirmation.has_value());
        EXPECT_EQ(app.popups.delete_confirmation->channel, "c_general");
        EXPECT_EQ(delete_question_title(*app.popups.delete_confirmation), "Delete #general?");
        EXPECT_EQ(delete_question_detail(*app.popups.delete_confirmation), "Its message will be deleted for everyone.");
        // Keys other than Enter and Escape, and clicks on the card, leave the question open.
        send(welm_ui::KeyEvent{std::string("x"), false});
        click_card();
        ASSERT_TRUE(app.popups.delete_confirmation.has_value());
        EXPECT_TRUE(has_channel(doc, "c_general"));
        c.answer();
        EXPECT_FALSE(app.popups.delete_confirmation.has_value());
        EXPECT_EQ(has_channel(doc, "c_general"), !c.deleted);
        EXPECT_EQ(app.view.draft_text, "");
    }
    // The card names the count, and an empty channel is not asked about.
    ASSERT_TRUE(seed_demo_data(doc = make_doc()).has_value());
    app = demo_live_app(doc);
    swipe("c_crit");
    ASSERT_TRUE(app.popups.delete_confirmation.has_value());
    EXPECT_EQ(delete_question_detail(*app.popups.delete_confirmation),
              "Its " + std::to_string(read_messages(doc, "c_crit").size()) + " messages will be deleted for everyone.");
    send(welm_ui::KeyEvent{NamedKey::Escape, false});
    swipe("c_random");
    EXPECT_FALSE(app.popups.delete_confirmation.has_value());
    EXPECT_FALSE(has_channel(doc, "c_random"));
}

// Closing a thread, by Escape, its close button or its summary, gives the right panel back as it
// was: open in the wide window, closed where it would cover the conversation, or as the user
// last set it.
TEST_F(WindowReach, ClosingAThreadGivesTheRightPanelBack) {
    struct Case {
        double width;
        std::optional<bool> chosen;  // the user's choice before the thread opened
    };
    enum class Close { Escape, Button, Summary };
    for (const Case& c : {Case{1280, std::nullopt}, Case{900, std::nullopt}, Case{900, true}, Case{1280, false}}) {
        for (const Close close : {Close::Escape, Close::Button, Close::Summary}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.width)) + " close " + std::to_string(static_cast<int>(close)));
            app = demo_live_app(doc);
            app.selection.open_thread.reset();
            draw({c.width, 800, 1.0f});
            app.layout.right_panel.override_open = c.chosen;
            app.selection.reveal_message = "m_concept";  // its thread summary on screen
            app.selection.reveal_pending = true;
            draw({c.width, 800, 1.0f});
            const bool before = panel_target(app.layout.right_panel, app.layout.compact);
            // Opened from its summary, where the summary shows (the panel may lie over it).
            const HitTarget* summary = find(UiTarget::OpenThread{"m_concept"});
            if (summary != nullptr && hit_test(app.popups, centre(summary->rect)) == summary->target) {
                click(centre(summary->rect));
            } else {
                run_ui_command(app, UiTarget::OpenThread{"m_concept"}, doc);
            }
            ASSERT_EQ(app.selection.open_thread, "m_concept");
            ASSERT_TRUE(panel_target(app.layout.right_panel, app.layout.compact));
            draw({c.width, 800, 1.0f});
            if (close == Close::Escape) {
                send(welm_ui::KeyEvent{welm_ui::NamedKey::Escape, false});
            } else if (close == Close::Button) {
                const HitTarget* button = find(UiTarget::CloseThread{});
                ASSERT_NE(button, nullptr);
                click(centre(button->rect));
            } else {
                run_ui_command(app, UiTarget::OpenThread{"m_concept"}, doc);
            }
            EXPECT_FALSE(app.selection.open_thread.has_value());
            EXPECT_EQ(panel_target(app.layout.right_panel, app.layout.compact), before);
            EXPECT_EQ(app.layout.right_panel.override_open, c.chosen);
        }
    }
}

// Whenever its channels are taller than the room above the self footer, the sidebar scrolls: by
// the wheel over it, and to the row the keyboard focus moves to. Rows out of sight take no click.
TEST_F(WindowReach, SidebarScrollsWhenItsChannelsDoNotFit) {
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(create_channel(doc, "c_more" + n, "ws_acme", "cat_acme_main", "more-" + n, ChannelKind::Text));
    }
    for (const Size& size : {Size{640, 400, 1.0f}, Size{1280, 800, 2.0f}, Size{1024, 600, 1.5f}}) {
        SCOPED_TRACE(describe(size));
        app = demo_live_app(doc);
        draw(size);
        if (app.layout.narrow) {  // the navigation flap, opened
            app.layout.left_panel.override_open = true;
            app.layout.left_panel.value = 1.0;
            draw(size);
        }
        const Rect list = app.layout.sidebar_list;
        ASSERT_FALSE(list.is_empty());
        std::vector<HitTarget> rows = channel_rows(app);
        ASSERT_FALSE(rows.empty());
        const auto shows_whole = [&](const Rect& r) { return r.top >= list.top && r.bottom <= list.bottom && !r.is_empty(); };
        ASSERT_FALSE(shows_whole(rows.back().rect)) << "the list fits: nothing to scroll";
        // A row cut by the footer is hit only where it shows.
        EXPECT_LE(rows.back().rect.bottom, list.bottom);

        // The wheel over the message list does not move the sidebar; over the sidebar it does,
        // down to the last row and no further.
        move_to({list.right + 200.0, (list.top + list.bottom) / 2.0});
        send(welm_ui::ScrollEvent{welm_ui::ScrollEvent::Lines{0.0f, -3.0f}});
        EXPECT_EQ(app.layout.sidebar_scroll, 0.0);
        move_to(centre(list));
        for (int i = 0; i < 40; ++i) {
            send(welm_ui::ScrollEvent{welm_ui::ScrollEvent::Lines{0.0f, -1.0f}});
            draw(size);
        }
        rows = channel_rows(app);
        EXPECT_TRUE(shows_whole(rows.back().rect));
        EXPECT_DOUBLE_EQ(app.layout.sidebar_scroll, app.layout.sidebar_content_height - list.height()) << "scrolled past the end";
        // Clicking where the last row shows opens it.
        EXPECT_EQ(hit_test(app.popups, centre(rows.back().rect)), rows.back().target);
        for (int i = 0; i < 40; ++i) send(welm_ui::ScrollEvent{welm_ui::ScrollEvent::Lines{0.0f, 1.0f}});
        EXPECT_EQ(app.layout.sidebar_scroll, 0.0);

        // Tab onto the last row scrolls it into view.
        draw(size);
        for (int i = 0; i < 60 && app.layout.sidebar_scroll == 0.0; ++i) {
            send(welm_ui::KeyEvent{welm_ui::NamedKey::Tab, false});
            draw(size);
        }
        ASSERT_TRUE(app.popups.focus_index.has_value());
        const std::vector<AccessibleTarget> focusable = collect_hit_targets(app);
        ASSERT_LT(*app.popups.focus_index, focusable.size());
        EXPECT_TRUE(shows_whole(focusable[*app.popups.focus_index].rect)) << ui_target_action_id(focusable[*app.popups.focus_index].target);
    }
}

// The inbox button and the workspace tile, when not chosen, stand out 3:1 from the rail in every
// theme: at their left edge, and in the middle of the circle's side.
TEST_F(WindowReach, RailButtonsStandOutFromTheRail) {
    const auto rgb = [](std::uint32_t p) {
        return welm_ui::Color{static_cast<float>((p >> 16) & 0xFF) / 255.0f, static_cast<float>((p >> 8) & 0xFF) / 255.0f,
                              static_cast<float>(p & 0xFF) / 255.0f, 1.0f};
    };
    const std::vector<welm_ui::Theme> themes = {welm_ui::Theme::dark(), welm_ui::Theme::light(),
                                                welm_ui::Theme::high_contrast()};
    for (std::size_t t = 0; t < themes.size(); ++t) {
        const welm_ui::Theme& theme = themes[t];
        SCOPED_TRACE("theme " + std::to_string(t));
        size_ = {1280, 800, 1.0f};
        state.set_theme(theme);
        app.layout.window_rect = Rect{0, 0, 1280, 800};
        for (int pass = 0; pass < 2; ++pass) {
            app.selection.inbox_mode = pass == 1;  // the workspace tile is a circle in the inbox
            scene = welm_ui::Scene();
            welm_ui::Painter painter = state.painter(scene, welm_ui::Transform::identity(), context);
            draw_frame(app, state, painter);
            // The inbox button at (34, 40) in the first pass, the tile at (34, 106) in the second;
            // the rim's outer pixel column is x = 10.
            const double cy = pass == 0 ? 40.0 : 106.0;
            const std::vector<std::uint32_t> rim = pixels(Rect{10, cy, 11, cy + 1});
            const std::vector<std::uint32_t> rail = pixels(Rect{3, cy, 4, cy + 1});
            EXPECT_GE(welm_ui::a11y::contrast_ratio(rgb(rim[0]), rgb(rail[0])), 3.0) << "pass " << pass;
        }
    }
}

// The header's pills and the footer's microphone and deafen buttons say what they do on hover.
TEST_F(WindowReach, HeaderPillsAndFooterCallButtonsHaveTooltips) {
    run_ui_command(app, UiTarget::VoiceChannel{"c_huddle"}, doc);
    ASSERT_TRUE(app.call.call_view.call_active);
    draw({1280, 800, 1.0f});
    struct Case {
        UiTarget target;
        const char* text;
    };
    for (const Case& c : {Case{UiTarget::StartCall{}, "Start or open call"},
                          Case{UiTarget::ToggleRightFlap{}, "Show people or thread"},
                          Case{UiTarget::CallMute{}, "Mute microphone"},
                          Case{UiTarget::CallDeafen{}, "Deafen call audio"}}) {
        SCOPED_TRACE(c.text);
        const HitTarget* hit = find(c.target);
        ASSERT_NE(hit, nullptr);
        move_to({0.0, 0.0});
        move_to(centre(hit->rect));
        EXPECT_EQ(app.popups.tooltips.pending, std::optional<std::string>(c.text));
    }
}
}  // namespace
}  // namespace chat
