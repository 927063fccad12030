// ChatApp as the floating-surface host: the desktop host takes the parked request, asks where
// the call surface is, has it painted and reports what became of it.
#include <chrono>

#include "app/call_stage.h"
#include "app/chat_app.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "paint/paint.h"
#include "welm_ui/state.h"

namespace chat {

using welm_ui::Rect;
namespace fs = welm_ui::floating_surface;

// Grows the call rect by 12 on the left and right, 40 on top and the call panel's height below.
// These are the margins frame.cpp sets as attached_chrome.
Rect floating_call_frame_rect(const ChatState& app) {
    const Rect r = floating_call_rect(app);
    return {r.left - 12.0, r.top - 40.0, r.right + 12.0, r.bottom + call_panel_height(app.call)};
}

std::optional<FloatingSurfaceRequest> floating_call_surface_request(const CallView& view,
                                                                    const Rect& rect,
                                                                    const Rect& bounds) {
    // No request outside a call.
    if (!view.call_active) return std::nullopt;
    FloatingSurfaceRequest request;
    request.title = "Active call";
    request.application_id = "so.welm.chat";
    // The id and key come from the call channel, and events are later matched on the key.
    request.surface_id = call_surface_id(view.call_channel);
    request.surface_key = call_surface_key(view.call_channel);
    request.rect = rect;
    // The rect gives the position, and the size comes from the bounds.
    request.size = {bounds.width(), bounds.height()};
    return request;
}

// On the desktop only while a call is active, not expanded, and its placement is desktop-hosted.
bool floating_call_on_desktop(const CallViewAndHost& call) {
    return call.call_view.call_active && !call.call_view.expanded &&
           call.call_view.placement.desktop_hosted();
}

std::vector<fs::FloatingSurfaceBounds> floating_call_bounds(const ChatState& app) {
    if (!floating_call_on_desktop(app.call)) return {};
    // A single entry: the key, the surface rect, the frame grown by 8 on each side, and whether a
    // handoff is animating.
    return {{call_surface_key(app.call.call_view.call_channel), floating_call_rect(app),
             floating_call_frame_rect(app).inflated(8.0),
             app.call.call_view.placement.handoff_animating}};
}

void handle_floating_call_event(ChatState& app, const fs::FloatingSurfaceEvent& event) {
    // Events arriving outside a call or for another key are ignored.
    if (!app.call.call_view.call_active || event.key != call_surface_key(app.call.call_view.call_channel))
        return;
    FloatingPlacement& placement = app.call.call_view.placement;
    switch (event.kind) {
        case fs::FloatingSurfaceEvent::Kind::Placed: {
            const std::optional<Rect> rect = fs::protocol_rect(event.rect);
            if (!rect) return;
            // A positive event size replaces the rect's size. A rect at (100,50) with size 320x200
            // becomes (100,50,420,250), and a zero size keeps the rect as given.
            const bool sized = event.size.width > 0.0 && event.size.height > 0.0;
            placement.detach_to_desktop(
                sized ? Rect::from_xywh(rect->left, rect->top, event.size.width, event.size.height)
                      : *rect);
            placement.host_surface = true;
            // The handoff state is cleared only when no handback to the app is under way.
            if (!placement.handoff_to_app) {
                placement.handoff_animating = false;
                placement.handoff_drag_id.reset();
            }
            return;
        }
        case fs::FloatingSurfaceEvent::Kind::GivenUp:
            // Starts the animated handback to the window, unless the rect is invalid or the
            // surface is not detached.
            if (!fs::protocol_rect(event.rect) || !placement.detached) return;
            placement.handoff_animating = true;
            placement.handoff_to_app = true;
            placement.handoff_started = std::chrono::steady_clock::now();
            return;
        case fs::FloatingSurfaceEvent::Kind::AdoptionConfirmed:
            placement.confirm_app_adoption(app.layout.window_rect);
            return;
        case fs::FloatingSurfaceEvent::Kind::ReattachRequested:
        case fs::FloatingSurfaceEvent::Kind::ReattachRequestedByUser:
            placement.reattach_to_app(app.layout.window_rect, surface_host_rect(app));
            return;
    }
}

std::optional<FloatingSurfaceRequest> ChatApp::take_floating_surface_request() {
    // Moved out and reset, so a parked request is handed over only once.
    std::optional<FloatingSurfaceRequest> request = std::move(call.deferred_floating_request);
    call.deferred_floating_request.reset();
    return request;
}

void ChatApp::draw_floating_surface(welm_ui::State& state, welm_ui::Painter& painter) {
    (void)state;
    // Paints only while the surface is on the desktop, and adds its hit targets to this frame's
    // list.
    if (!floating_call_on_desktop(call)) return;
    const PaintContext paint{painter.scene, painter.transform, painter.text, painter.theme};
    std::vector<HitTarget> targets;
    draw_floating_call(*this, paint, targets);
    popups.hit_targets.insert(popups.hit_targets.end(), std::make_move_iterator(targets.begin()),
                       std::make_move_iterator(targets.end()));
}

std::vector<welm_ui::floating_surface::FloatingSurfaceBounds> ChatApp::floating_surface_bounds() const {
    return floating_call_bounds(*this);
}

std::optional<std::string> ChatApp::floating_surface_key() const {
    if (!call.call_view.call_active) return std::nullopt;
    return call_surface_key(call.call_view.call_channel);
}

void ChatApp::set_surface_host_rect(welm_ui::Rect rect) { call.host_surface_rect = rect; }

void ChatApp::confirm_floating_adoption(const welm_ui::floating_surface::FloatingSurfaceEvent& event) {
    handle_floating_call_event(*this, event);
}

}  // namespace chat
