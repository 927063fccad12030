/*
 * Tests the active call's floating surface, with ChatApp serving as its own floating host. It
 * derives a surface key, bounds and a one-time surface request from the call view. Placement
 * events and drags move the surface between the window and the desktop. The placement lives in
 * app.call.call_view.placement, so each step in a test builds on the events before it. It also
 * checks the participant line, the controls a narrow surface leaves out, and that a demo call
 * draws in the frame and through draw_floating_surface, then renders offscreen.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/call_stage.h"
#include "app/chat_app.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "paint/paint.h"
#include "render_call/call_stage_layout.h"
#include "render_call/floating_call_view.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace chat {
namespace {

using welm_ui::Rect;
namespace fs = welm_ui::floating_surface;

// Builds an app with a local user and a 1280x800 window, with the call view opened on "c_huddle"
// and still attached to the window.
ChatApp app_with_call() {
    ChatApp app = initial_app_state();
    app.identity.local_user = LocalUser{"u_me", "Mira Chen", "MC", 3};
    app.layout.window_rect = {0.0, 0.0, 1280.0, 800.0};
    open_call_view(app.call.call_view, "c_huddle");
    return app;
}

// Builds a Placed event for the given key and rect, with a fixed {300, 180} as its last field.
fs::FloatingSurfaceEvent placed(std::string key, fs::ProtocolRect rect) {
    return {fs::FloatingSurfaceEvent::Kind::Placed, std::move(key), rect, {300.0, 180.0}};
}

// True when any hit target equals the given one.
bool has_target(const std::vector<HitTarget>& targets, const UiTarget& target) {
    return std::any_of(targets.begin(), targets.end(), [&](const HitTarget& hit) { return hit.target == target; });
}

TEST(FloatingCallHost, RequestKeyAndBoundsOnlyWhileTheCallIsOnTheDesktop) {
    ChatApp none = initial_app_state();
    // With no call open there is no request, no key and no bounds.
    EXPECT_FALSE(floating_call_surface_request(none.call.call_view, {}, {}));
    EXPECT_FALSE(none.floating_surface_key());
    EXPECT_TRUE(none.floating_surface_bounds().empty());

    ChatApp app = app_with_call();
    EXPECT_EQ(app.floating_surface_host(), &app);
    // The key is "chat-call:" followed by the call channel id.
    EXPECT_EQ(app.floating_surface_key(), "chat-call:c_huddle");
    EXPECT_TRUE(app.floating_surface_bounds().empty());  // attached: painted in the window

    // Another surface's event changes nothing; the call's own detaches the surface.
    app.confirm_floating_adoption(placed("chat-call:c_other", {700, 200, 300, 180}));
    EXPECT_FALSE(app.call.call_view.placement.detached);
    // A rect of width 0 leaves the surface attached; only the rect with area on the next line
    // detaches it.
    app.confirm_floating_adoption(placed("chat-call:c_huddle", {700, 200, 0, 180}));  // does not convert
    EXPECT_FALSE(app.call.call_view.placement.detached);
    app.confirm_floating_adoption(placed("chat-call:c_huddle", {700, 200, 300, 180}));
    ASSERT_TRUE(app.call.call_view.placement.detached);

    const Rect video = Rect::from_xywh(700.0, 200.0, 300.0, 180.0);
    EXPECT_EQ(floating_call_rect(app), video);
    const std::vector<fs::FloatingSurfaceBounds> bounds = app.floating_surface_bounds();
    ASSERT_EQ(bounds.size(), 1u);
    EXPECT_EQ(bounds[0].key, "chat-call:c_huddle");
    EXPECT_EQ(bounds[0].rect, video);
    // The outer rect adds 20 on the left and right and 48 above the video (200 - 48 = 152). Below,
    // it reaches the video bottom (380) plus the call panel height plus 8.
    EXPECT_EQ(bounds[0].outer_rect, (Rect{680.0, 152.0, 1020.0, 380.0 + call_panel_height(app.call) + 8.0}));
    EXPECT_FALSE(bounds[0].handoff);

    app.call.call_view.expanded = true;
    // While the call is expanded there are no floating bounds.
    EXPECT_TRUE(app.floating_surface_bounds().empty());
    app.call.call_view.expanded = false;

    // The host gives the surface back: a hand-over into the window; once adopted, attached again.
    app.confirm_floating_adoption({fs::FloatingSurfaceEvent::Kind::GivenUp, "chat-call:c_huddle", {700, 200, 300, 180}, {}});
    // After GivenUp one entry remains, now marked as a handoff, until AdoptionConfirmed returns
    // the placement to the window; the key stays for as long as the call is open.
    ASSERT_EQ(app.floating_surface_bounds().size(), 1u);
    EXPECT_TRUE(app.floating_surface_bounds()[0].handoff);
    app.confirm_floating_adoption({fs::FloatingSurfaceEvent::Kind::AdoptionConfirmed, "chat-call:c_huddle", {}, {}});
    EXPECT_FALSE(app.call.call_view.placement.desktop_hosted());
    EXPECT_TRUE(app.floating_surface_bounds().empty());
    EXPECT_EQ(app.floating_surface_key(), "chat-call:c_huddle");

    close_call_view(app.call.call_view);
    // Closing the call view drops the key.
    EXPECT_FALSE(app.floating_surface_key());
}

TEST(FloatingCallHost, RequestIsTakenOnce) {
    ChatApp app = app_with_call();
    const Rect rect = Rect::from_xywh(10.0, 20.0, 300.0, 180.0);
    const Rect bounds{0.0, 0.0, 340.0, 400.0};
    // The deferred request is set directly; taking it returns it once and then nothing.
    app.call.deferred_floating_request = floating_call_surface_request(app.call.call_view, rect, bounds);
    const std::optional<FloatingSurfaceRequest> request = app.take_floating_surface_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->title, "Active call");
    EXPECT_EQ(request->application_id, "so.welm.chat");
    EXPECT_EQ(request->surface_id, "active-call:c_huddle");
    EXPECT_EQ(request->surface_key, "chat-call:c_huddle");
    EXPECT_EQ(request->rect, rect);
    // The size is the bounds rect's width and height, 340 by 400, while rect keeps the video rect.
    // The surface id uses "active-call:" where the key uses "chat-call:".
    EXPECT_EQ(request->size, (welm_ui::Size{340.0, 400.0}));
    EXPECT_FALSE(request->parent_surface_id);
    EXPECT_EQ(request->attempt, 0u);
    EXPECT_FALSE(app.take_floating_surface_request());
}

TEST(FloatingCallHost, DraggingOutOfTheWindowHandsTheSurfaceToTheDesktop) {
    ChatApp app = app_with_call();
    FloatingPlacement& placement = app.call.call_view.placement;
    const Rect start = floating_call_rect(app);
    // The grab point is 10 right of the rect's left edge and 20 above its top, and the drag keeps
    // that offset: pointer x at left + 60 puts the rect at left + 50.
    placement.begin_drag(app.layout.window_rect, surface_host_rect(app), {start.left + 10.0, start.top - 20.0});
    // A small move inside the window keeps it attached and moves it.
    EXPECT_FALSE(placement.update_drag(floating_call_frame_rect(app).inflated(8.0), surface_host_rect(app),
                                       {start.left + 60.0, start.top - 20.0}, app.layout.window_rect));
    EXPECT_DOUBLE_EQ(floating_call_rect(app).left, start.left + 50.0);
    EXPECT_FALSE(placement.desktop_hosted());
    // Far past the right edge: handed to the desktop.
    EXPECT_TRUE(placement.update_drag(floating_call_frame_rect(app).inflated(8.0), surface_host_rect(app),
                                      {start.left + 700.0, start.top - 20.0}, app.layout.window_rect));
    EXPECT_TRUE(placement.desktop_hosted());
    EXPECT_DOUBLE_EQ(floating_call_rect(app).left, start.left + 690.0);
    placement.end_drag(surface_host_rect(app));
    EXPECT_FALSE(placement.drag_active());
}

TEST(FloatingCallSurface, ParticipantLine) {
    // The route text is peer-to-peer at 2 and 3 and host relay at 4 and 13. The leading marker
    // differs between (3, true) and (13, true), so the count changes it as well as the flag.
    EXPECT_EQ(floating_participant_line(3, 3, true), "\xE2\x96\xBE 3 in call \xC2\xB7 peer-to-peer");
    EXPECT_EQ(floating_participant_line(4, 4, true), "\xE2\x96\xBE 4 in call \xC2\xB7 host relay");
    EXPECT_EQ(floating_participant_line(2, 2, false), "\xE2\x96\xB8 2 in call \xC2\xB7 peer-to-peer");
    EXPECT_EQ(floating_participant_line(13, 13, true), "\xE2\x96\xB8 13 in call \xC2\xB7 host relay");
}

// A recording scene with the renderer and theme a frame is drawn with.
struct Canvas {
    // Every paint() call builds a PaintContext over this one scene, so all draws made through one
    // Canvas pile up in it.
    welm_ui::Scene scene;
    welm_ui::TextRenderer text;
    welm_ui::Theme theme = welm_ui::Theme::dark();
    PaintContext paint() { return PaintContext{scene, welm_ui::Transform::identity(), text, theme}; }
};

TEST(FloatingCallSurface, NarrowSurfaceLeavesOutExpand) {
    for (const double frame_width : {290.0, 300.0}) {
        ChatApp app = app_with_call();
        // The desktop rect is 24 narrower than the frame width being tested, so expand must appear
        // at a frame width of 300 but not at 290.
        app.call.call_view.placement.detach_to_desktop(Rect::from_xywh(100.0, 100.0, frame_width - 24.0, 150.0));
        Canvas canvas;
        std::vector<HitTarget> targets;
        draw_floating_call(app, canvas.paint(), targets);
        EXPECT_TRUE(has_target(targets, UiTargets::CallDragHandle{}));
        EXPECT_TRUE(has_target(targets, UiTargets::CallParticipantsToggle{}));
        EXPECT_TRUE(has_target(targets, UiTargets::CallMute{}));
        EXPECT_TRUE(has_target(targets, UiTargets::CallLeave{}));
        EXPECT_EQ(has_target(targets, UiTargets::CallExpand{}), frame_width >= 300.0) << frame_width;
    }
}

// The demo data with the call in "c_huddle", drawn expanded, in the window and on the desktop.
TEST(CallViewRender, DemoCallDrawsOffscreen) {
    automerge_doc::Document doc = testing::make_doc();
    ChatApp app = new_shot_app_state();
    app.sync(doc);
    app.layout.window_rect = {0.0, 0.0, 1280.0, 800.0};
    open_call_view(app.call.call_view, "c_huddle");
    app.call.call_view.expanded = true;
    // Synced again after the call is opened and expanded, so the drawn stage has tiles to show.
    app.sync(doc);
    ASSERT_GE(call_tile_count(app), 2u);

    welm_ui::DrawContext context;
    Canvas canvas;
    app.popups.hit_targets.clear();
    draw_call_in_frame(app, canvas.paint(), context);
    EXPECT_TRUE(has_target(app.popups.hit_targets, UiTargets::CallMute{}));
    EXPECT_TRUE(has_target(app.popups.hit_targets, UiTargets::CallLeave{}));

    // Without write permission the toggles are painted but push no target.
    app.identity.permissions = welm_ui::PermissionContext::read_only();
    app.popups.hit_targets.clear();
    draw_call_in_frame(app, canvas.paint(), context);
    // Mute and audio-only lose their targets, while expand and leave keep theirs.
    EXPECT_FALSE(has_target(app.popups.hit_targets, UiTargets::CallMute{}));
    EXPECT_FALSE(has_target(app.popups.hit_targets, UiTargets::CallAudioOnly{}));
    EXPECT_TRUE(has_target(app.popups.hit_targets, UiTargets::CallExpand{}));
    EXPECT_TRUE(has_target(app.popups.hit_targets, UiTargets::CallLeave{}));

    // Sharing: the placeholder screen and the strip.
    app.call.call_view.sharing_screen = true;
    // Only drawn, with nothing checked: the sharing path must just complete inside the recorded
    // scene.
    draw_call_in_frame(app, canvas.paint(), context);

    // Collapsed: the floating surface in the window, not above text scale 1.25.
    app.call.call_view.expanded = false;
    app.popups.hit_targets.clear();
    draw_call_in_frame(app, canvas.paint(), context);
    EXPECT_TRUE(has_target(app.popups.hit_targets, UiTargets::CallDragHandle{}));
    // At text scale 1.3 the collapsed surface is not drawn in the window, so no targets are
    // pushed.
    app.layout.text_scale = 1.3f;
    app.popups.hit_targets.clear();
    draw_call_in_frame(app, canvas.paint(), context);
    EXPECT_TRUE(app.popups.hit_targets.empty());
    app.layout.text_scale = 1.0f;

    // On the desktop: the host draws it; the frame does not.
    app.call.call_view.placement.detach_to_desktop(Rect::from_xywh(760.0, 300.0, 320.0, 184.0));
    app.popups.hit_targets.clear();
    draw_call_in_frame(app, canvas.paint(), context);
    EXPECT_TRUE(app.popups.hit_targets.empty());
    welm_ui::State state(welm_ui::PresenceCtx::empty(), welm_ui::PermissionContext::permissive(),
                         welm_ui::TextRenderer());
    welm_ui::Painter painter = state.painter(canvas.scene, welm_ui::Transform::identity(), context);
    // draw_floating_surface draws it with a separate permissive state and pushes its drag handle
    // into app.popups.hit_targets.
    app.draw_floating_surface(state, painter);
    EXPECT_TRUE(has_target(app.popups.hit_targets, UiTargets::CallDragHandle{}));

    welm_ui::OffscreenRenderer renderer(1280, 800);
    // The scene now holds every draw above, and render_resilient must succeed on all of it at
    // 1280x800.
    ASSERT_TRUE(renderer.render_resilient(canvas.scene, welm_ui::Transform::identity()));
}

}  // namespace
}  // namespace chat
