// ChatApp as the floating-surface host: the desktop host takes the parked request, asks where
// the call surface is, has it painted and reports what became of it.
#include "app/chat_app.h"
#include "app/paint/paint.h"
#include "render_call/floating_call_view.h"
#include "welm_ui/state.h"

namespace chat {

std::optional<FloatingSurfaceRequest> ChatApp::take_floating_surface_request() {
    std::optional<FloatingSurfaceRequest> request = std::move(deferred_floating_request);
    deferred_floating_request.reset();
    return request;
}

void ChatApp::draw_floating_surface(welm_ui::State& state, welm_ui::Painter& painter) {
    (void)state;
    if (!floating_call_on_desktop(*this)) return;
    const PaintContext paint{painter.scene, painter.transform, painter.text, painter.theme};
    std::vector<HitTarget> targets;
    draw_floating_call(*this, paint, targets);
    hit_targets.insert(hit_targets.end(), std::make_move_iterator(targets.begin()),
                       std::make_move_iterator(targets.end()));
}

std::vector<welm_ui::floating_surface::FloatingSurfaceBounds> ChatApp::floating_surface_bounds() const {
    return floating_call_bounds(*this);
}

std::optional<std::string> ChatApp::floating_surface_key() const {
    if (!call_view.call_active) return std::nullopt;
    return call_surface_key(call_view.call_channel);
}

void ChatApp::set_surface_host_rect(welm_ui::Rect rect) { host_surface_rect = rect; }

void ChatApp::confirm_floating_adoption(const welm_ui::floating_surface::FloatingSurfaceEvent& event) {
    handle_floating_call_event(*this, event);
}

}  // namespace chat
