/*
 * Tests how ChatApp is built and how its widget hooks behave. new_shot_app_state gives the fixed
 * demo state, and new_chat_app gives the live app. The other tests drive sync, the report and
 * relayout queues, resource lookup, layout, breakpoints and presence on those states. lay_out
 * follows the framework's order for each frame, which is to build the layout tree, compute it at a
 * window size and then apply it. Values that depend on layout, such as the video player's bounds
 * and the call surface size, exist only after that. The take_ methods return true once and then
 * false, as they move pending state out.
 */
#include "app/chat_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "actions/constructors.h"
#include "actions/dispatch.h"
#include "app/tests/app_test_support.h"
#include "app/window_layout.h"
#include "welm_actions/resource.h"
#include "welm_ui/layout.h"

namespace chat {
namespace {

using namespace chat::testing;

TEST(ChatAppConstruction, ScreenshotStateStartsOnTheDemoSelection) {
    const ChatApp app = new_shot_app_state();
    EXPECT_EQ(app.selection.selected_workspace, "ws_acme");
    EXPECT_EQ(app.selection.context_workspace, "ws_acme");
    EXPECT_EQ(app.selection.selected_channel, "c_crit");
    EXPECT_EQ(app.selection.open_thread, "m_concept");
    EXPECT_FALSE(app.startup.live_app);
    EXPECT_EQ(app.identity.local_user, default_local_user());
    EXPECT_TRUE(app.selection.stick_to_bottom);
    EXPECT_EQ(app.layout.text_scale, 1.0f);

    EXPECT_EQ(app.layout.left_panel.value, 1.0);
    EXPECT_TRUE(app.layout.left_panel.preferred_open);
    EXPECT_EQ(app.layout.right_panel.value, 0.0);
    EXPECT_FALSE(app.layout.right_panel.preferred_open);

    EXPECT_EQ(app.inputs.composer.text_size(), 15.0f);
    EXPECT_EQ(app.inputs.composer.options, (welm_ui::TextInputOptions{true, true, true}));
    EXPECT_EQ(app.inputs.thread_composer.options, app.inputs.composer.options);
    EXPECT_EQ(app.inputs.edit_input.options, app.inputs.composer.options);
    EXPECT_EQ(app.inputs.rename_input.text_size(), 13.0f);
    EXPECT_EQ(app.inputs.rename_input.options, (welm_ui::TextInputOptions{false, true, true}));

    EXPECT_EQ(app.call.call_view.surface_width, 360.0);
    EXPECT_EQ(app.call.call_view.surface_height, 220.0);
    EXPECT_TRUE(app.call.call_view.participants_shown);
    EXPECT_FALSE(app.call.call_view.call_active || app.call.call_view.expanded || app.call.call_view.muted ||
                 app.call.call_view.deafened || app.call.call_view.camera_off || app.call.call_view.sharing_screen);
    EXPECT_FALSE(app.call.call_view.placement.drag_active());
    EXPECT_EQ(app.call.participants_panel.value, 1.0);
    EXPECT_TRUE(app.call.participants_panel.wanted_open);
    EXPECT_FALSE(app.call.participants_panel.initialised || app.call.participants_panel.animating);

    ASSERT_NE(app.media.media_transport, nullptr);
    EXPECT_FALSE(app.media.media_transport->is_live());
    EXPECT_EQ(app.media.media_transport->address(), std::string(kSimulatedTicket));
    EXPECT_TRUE(app.media.screen_source_picker);
    EXPECT_TRUE(app.identity.permissions.check(welm_ui::AccessRequest::Write));
    EXPECT_NE(app.framework.images.source, nullptr);
    EXPECT_EQ(app.attachments.picker_counter, 0u);
    EXPECT_EQ(app.attachments.import_counter, 0u);
    EXPECT_FALSE(app.attachments.picker_request || app.attachments.pending_import || app.attachments.attachment_status);
}

TEST(ChatAppConstruction, InteractiveAppIsLiveWithAnEmptySelection) {
    // The process id keeps the data directory apart from other test runs. The variable is set only
    // around construction, and the directory is removed afterwards.
    const std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("chat_app_test_" + std::to_string(::getpid()));
    ::setenv("WELM_CHAT_DATA", data.c_str(), 1);
    const ChatApp app = new_chat_app();
    ::unsetenv("WELM_CHAT_DATA");
    std::filesystem::remove_all(data);

    EXPECT_TRUE(app.startup.live_app);
    EXPECT_TRUE(app.selection.selected_workspace.empty());
    EXPECT_TRUE(app.selection.context_workspace.empty());
    EXPECT_TRUE(app.selection.selected_channel.empty());
    EXPECT_FALSE(app.selection.open_thread);
    EXPECT_FALSE(app.identity.local_user.id.empty());
    // The program has no peer-to-peer start of its own yet: the loopback, with or without a session.
    ASSERT_NE(app.media.media_transport, nullptr);
    EXPECT_EQ(app.media.media_transport->address(), std::string(kSimulatedTicket));
}

TEST(ChatAppWidget, FixedAnswers) {
    ChatApp app = new_shot_app_state();
    EXPECT_EQ(app.type_name(), "ChatApp");
    EXPECT_EQ(app.operation_kinds(), std::vector<std::string>{"chat.operation"});
    EXPECT_EQ(app.bounds(), welm_ui::Rect{});
    // The app is drawn only when it has damage, and it starts with damage because it has never
    // been drawn.
    EXPECT_FALSE(app.redraws_every_frame()) << "drawn again when it has damage";
    EXPECT_TRUE(app.paints_whole_bounds());
    EXPECT_TRUE(app.has_damage()) << "never drawn yet";

    EXPECT_FALSE(app.take_relayout_request());
    app.layout.relayout_requested = true;
    // Taking the request clears it, so a second take reports false.
    EXPECT_TRUE(app.take_relayout_request());
    EXPECT_FALSE(app.take_relayout_request());

    EXPECT_FALSE(app.has_open_popup());
    app.popups.context_menu = OpenContextMenu{};
    // A context menu that exists but is not open does not count as an open popup.
    EXPECT_FALSE(app.has_open_popup());
    app.popups.context_menu->menu.open = true;
    EXPECT_TRUE(app.has_open_popup());
}

TEST(ChatAppWidget, ActionReportsAreMovedOut) {
    ChatApp app = new_shot_app_state();
    automerge_doc::Document doc = make_doc();
    app.sync(doc);
    EXPECT_TRUE(app.take_action_reports());  // the first frame marks "c_crit" read
    EXPECT_FALSE(app.take_action_reports());
    // Dispatching an action queues a new report after the first one was taken.
    dispatch_chat_action(app.framework.action_host, doc, new_pin_message("c_crit", "m_concept", true));
    EXPECT_TRUE(app.take_action_reports());
    EXPECT_FALSE(app.take_action_reports());
}

TEST(ChatAppWidget, ResourcesComeFromTheDocument) {
    ChatApp app = new_shot_app_state();
    automerge_doc::Document doc = make_doc();
    app.sync(doc);
    std::vector<welm_actions::Resource> roots;
    // root_resources appends to roots.
    app.root_resources(doc, roots);
    EXPECT_FALSE(roots.empty());
    welm_actions::Resource channel;
    // resource_at fills the out parameter and returns whether the address exists.
    ASSERT_TRUE(app.resource_at(doc, "chat.channel:c_crit", channel));
    EXPECT_EQ(channel.address, "chat.channel:c_crit");
    EXPECT_FALSE(app.resource_at(doc, "chat.channel:c_missing", channel));
}

// Lays the app out in a window of the given size, as the framework does each frame.
void lay_out(ChatApp& app, double width, double height) {
    welm_ui::LayoutTree tree;
    welm_ui::NodeMap nodes;
    // build_layout registers the app and the video player in nodes, which the checks below look
    // up.
    const auto root = app.build_layout(tree, nodes);
    ASSERT_TRUE(root);
    ASSERT_TRUE(tree.compute(*root, width, height));
    app.apply_layout(tree, *root, welm_ui::Point{0.0, 0.0});
    EXPECT_EQ(nodes.find(*root), &app);
    EXPECT_EQ(nodes.find(*app.framework.video_node), &app.framework.video_player);
}

TEST(ChatAppLayout, AttachedAndExpandedCallSurface) {
    ChatApp app = new_shot_app_state();
    lay_out(app, 1000.0, 800.0);
    EXPECT_EQ(app.bounds(), (welm_ui::Rect{0.0, 0.0, 1000.0, 800.0}));
    // The call surface takes its width and height from the player's laid-out size, replacing the
    // starting 360 by 220.
    EXPECT_EQ(app.framework.video_player.bounds(), welm_ui::Rect::from_xywh(505.0, 240.0, 250.0, 184.0));
    EXPECT_DOUBLE_EQ(app.call.call_view.surface_width, 250.0);
    EXPECT_DOUBLE_EQ(app.call.call_view.surface_height, 184.0);
    EXPECT_EQ(app.call.call_view.placement.attached_chrome, (welm_ui::Rect{12.0, 40.0, 12.0, 156.0}));

    // Expanded: the player takes the self view of the call stage.
    app.call.call_view.expanded = true;
    lay_out(app, 1000.0, 800.0);
    // This matches the call stage's rect inside a 1000 by 800 window.
    EXPECT_EQ(app.framework.video_player.bounds(), (welm_ui::Rect{40.0, 72.0, 960.0, 700.0}));

    // Expanded in a window too short for a stage: the self view is 1 px tall and the player
    // gets no area. (The leaf is placed from the window of the previous layout, so the second
    // layout at the new size settles.)
    lay_out(app, 1000.0, 150.0);
    lay_out(app, 1000.0, 150.0);
    EXPECT_EQ(app.framework.video_player.bounds(), (welm_ui::Rect{}));
}

TEST(ChatAppLayout, Breakpoints) {
    struct Case {
        double width;
        float scale;
        bool narrow;
        bool compact;
    };
    for (const Case& c : {Case{759, 1.0f, true, true}, Case{760, 1.0f, false, true}, Case{1040, 1.0f, false, false},
                          Case{1200, 1.5f, false, true}}) {
        ChatApp app = new_shot_app_state();
        app.layout.window_rect = {0.0, 0.0, c.width, 800.0};
        update_breakpoints(app.layout, c.scale);
        EXPECT_EQ(app.layout.narrow, c.narrow) << c.width;
        EXPECT_EQ(app.layout.compact, c.compact) << c.width;
    }
}

TEST(ChatAppLayout, FirstFrameSnapsAndBreakpointCrossingsDropTheOverride) {
    ChatApp app = new_shot_app_state();
    // Before any layout the window rect is empty, so no breakpoint is recorded and neither flag is
    // set.
    update_breakpoints(app.layout, 1.0f);  // no layout yet
    EXPECT_FALSE(app.layout.left_panel.last_breakpoint);
    EXPECT_FALSE(app.layout.narrow || app.layout.compact);

    app.layout.window_rect = {0.0, 0.0, 700.0, 800.0};
    update_breakpoints(app.layout, 1.0f);
    // The first frame with a breakpoint sets the panel's value directly instead of animating it.
    EXPECT_EQ(app.layout.left_panel.value, 0.0);  // snapped closed on a narrow window
    EXPECT_FALSE(app.layout.animating);

    // The details panel toggled open on a wide window, then the window narrows below 1040.
    app.layout.window_rect = {0.0, 0.0, 1280.0, 800.0};
    update_breakpoints(app.layout, 1.0f);
    toggle_panel_animator(app.layout.right_panel, app.layout.compact);
    EXPECT_TRUE(panel_target(app.layout.right_panel, app.layout.compact));
    // The open details panel takes 360 px off the content's right edge.
    EXPECT_DOUBLE_EQ(content_right(app.layout), 1280.0 - 360.0);
    app.layout.window_rect = {0.0, 0.0, 1000.0, 800.0};
    // Crossing below 1040 drops the toggled-open override, and returning to a wide window does not
    // restore it.
    update_breakpoints(app.layout, 1.0f);
    EXPECT_FALSE(panel_target(app.layout.right_panel, app.layout.compact));
    app.layout.window_rect = {0.0, 0.0, 1280.0, 800.0};
    update_breakpoints(app.layout, 1.0f);
    EXPECT_FALSE(panel_target(app.layout.right_panel, app.layout.compact));
}

TEST(ChatAppPresence, HostPresenceReplacesTheLocalIdentityAndKeepsListedNames) {
    ChatApp app = live_app();
    // u_gone is not in presence.people, so it is dropped. u_ann's name is replaced by the trimmed
    // host name, and the blank u_blank never gets an entry.
    app.identity.display_names = {{"u_gone", "Gone"}, {"u_ann", "Old Ann"}};
    welm_ui::PresenceCtx presence;
    presence.local_user_id = "u_host";
    presence.local_name = "Ada Byron";
    presence.people = {{"u_ann", "  Ann Lee "}, {"u_blank", "   "}};
    refresh_presence(app.identity, presence);
    // Running this twice still leaves the replaced local id u_me in own_ids exactly once.
    refresh_presence(app.identity, presence);

    EXPECT_EQ(app.identity.local_user.id, "u_host");
    // The colour slot is recomputed from the host id, replacing the 3 that live_app set.
    EXPECT_EQ(app.identity.local_user.color_idx, name_color_slot("u_host"));
    EXPECT_EQ(app.identity.own_ids, std::vector<std::string>{"u_me"});
    EXPECT_EQ(app.identity.local_user.name, "Ada Byron");
    EXPECT_EQ(app.identity.local_user.initials, avatar_initials("Ada Byron"));
    EXPECT_EQ(app.identity.display_names, (std::unordered_map<std::string, std::string>{{"u_ann", "Ann Lee"}}));
    // Colours are kept only for people who keep a display name.
    EXPECT_EQ(app.identity.user_colors.size(), 1u);
    EXPECT_EQ(app.identity.user_colors.at("u_ann"), presence.color_for("u_ann"));
}

}  // namespace
}  // namespace chat
