/*
 * Places a floating panel that is either attached, stored as an offset from a default rectangle
 * sized by the window, or detached, stored as an absolute rectangle. begin_drag records the start
 * point and rectangle; update_drag moves the panel and detaches it once enough of its outer frame
 * leaves the window, or starts the hand-over back when a detached panel is wholly inside. end_drag
 * keeps a detached panel inside the host, and confirm_app_adoption or reattach_to_app make it
 * attached again.
 */
#include "welm_ui/floating_placement.h"

#include <algorithm>
#include <atomic>

#include "welm_ui/theme.h"

namespace welm_ui {
namespace {

// Shared by all placements and starting at 1, so each drag gets a distinct id.
std::atomic<std::uint64_t> next_drag_id{1};

double area(const Rect& r) { return r.is_empty() ? 0.0 : r.width() * r.height(); }

// The share of `r` that lies outside `bounds`.
double outside_share(const Rect& r, const Rect& bounds) {
    const double total = area(r);
    if (total <= 0.0) return 0.0;
    const Rect inside{std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
                      std::min(r.bottom, bounds.bottom)};
    // E.g. a 100×50 rect with 25 units past the right edge keeps 75×50 inside: 1 - 3750/5000 =
    // 0.25.
    return 1.0 - area(inside) / total;
}

// `r` moved (not resized) so that it lies inside `bounds` where it fits.
Rect kept_inside(const Rect& r, const Rect& bounds) {
    double dx = 0.0;
    double dy = 0.0;
    // Left and top are checked last, so a rectangle larger than bounds ends on bounds' left and
    // top edges. E.g. x 90..130 in 0..100 gives dx = -30.
    if (r.right > bounds.right) dx = bounds.right - r.right;
    if (r.left + dx < bounds.left) dx = bounds.left - r.left;
    if (r.bottom > bounds.bottom) dy = bounds.bottom - r.bottom;
    if (r.top + dy < bounds.top) dy = bounds.top - r.top;
    return r.translated(dx, dy);
}

}  // namespace

Rect FloatingPlacement::default_attached_rect(const Rect& window) {
    return Rect::from_xywh(window.left + window.width() * 0.505, window.top + window.height() * 0.30,
                           window.width() * 0.25, window.height() * 0.23);
}

Rect FloatingPlacement::rect(const Rect& window, const Rect& host) const {
    (void)host;
    if (detached) return Rect::from_xywh(offset_x, offset_y, width, height);
    return default_attached_rect(window).translated(offset_x, offset_y);
}

double FloatingPlacement::handoff_progress() const {
    double ms = 0.0;
    if (pinned_handoff_ms) {
        ms = *pinned_handoff_ms;
    } else if (handoff_started) {
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *handoff_started).count();
    } else {
        return 1.0;
    }
    return std::clamp(ms / kHandoffMs, 0.0, 1.0);
}

bool FloatingPlacement::is_handoff_animating() const { return handoff_animating && handoff_progress() < 1.0; }

void FloatingPlacement::begin_drag(const Rect& window, const Rect& host, Point position) {
    drag_id = next_drag_id.fetch_add(1);
    drag_start = position;
    // update_drag moves this rectangle by the pointer's total travel since the start.
    drag_origin = rect(window, host);
}

bool FloatingPlacement::update_drag(const Rect& outer, const Rect& host, Point position, const Rect& window) {
    if (!drag_id) return false;
    const Rect current = rect(window, host);
    const Rect moved = drag_origin.translated(position.x - drag_start.x, position.y - drag_start.y);
    // The outer frame is shifted with the content, so the detach test measures the whole frame.
    const Rect moved_outer = outer.translated(moved.left - current.left, moved.top - current.top);
    const double outside = outside_share(moved_outer, window);
    if (!detached) {
        const Rect base = default_attached_rect(window);
        offset_x = moved.left - base.left;
        offset_y = moved.top - base.top;
        if (outside <= kDetachShare) return false;
        detach_to_desktop(moved);
        handoff_animating = true;
        handoff_to_app = false;
        handoff_started = std::chrono::steady_clock::now();
        handoff_drag_id = drag_id;
        return true;
    }
    offset_x = moved.left;
    offset_y = moved.top;
    // Wholly inside starts the hand-over back; more than kDetachShare outside cancels it; in
    // between nothing changes, so the state does not flip on small moves.
    if (outside <= 0.0 && !handoff_to_app) {
        handoff_animating = true;
        handoff_to_app = true;
        handoff_started = std::chrono::steady_clock::now();
        handoff_drag_id = drag_id;
    } else if (outside > kDetachShare && handoff_to_app) {
        handoff_animating = false;
        handoff_to_app = false;
        handoff_drag_id.reset();
    }
    return false;
}

void FloatingPlacement::end_drag(const Rect& host) {
    drag_id.reset();
    if (detached && !handoff_to_app && area(host) > 0.0) {
        const Rect kept = kept_inside(Rect::from_xywh(offset_x, offset_y, width, height), host);
        offset_x = kept.left;
        offset_y = kept.top;
    }
}

void FloatingPlacement::detach_to_desktop(const Rect& r) {
    detached = true;
    offset_x = r.left;
    offset_y = r.top;
    width = r.width();
    height = r.height();
}

void FloatingPlacement::confirm_app_adoption(const Rect& window) {
    if (detached) {
        // The attached rectangle keeps the content's top-left at the default size and is framed by
        // the chrome, moved inside the window and turned back into an offset.
        const Rect chrome = attached_chrome;
        const Rect content = Rect::from_xywh(offset_x, offset_y, width, height);
        const Rect base = default_attached_rect(window);
        const Rect attached = Rect::from_xywh(content.left, content.top, base.width(), base.height());
        const Rect framed{attached.left - chrome.left, attached.top - chrome.top, attached.right + chrome.right,
                          attached.bottom + chrome.bottom};
        const Rect kept = kept_inside(framed, window);
        offset_x = kept.left + chrome.left - base.left;
        offset_y = kept.top + chrome.top - base.top;
        width = 0.0;
        height = 0.0;
    }
    detached = false;
    host_surface = false;
    handoff_animating = false;
    handoff_to_app = false;
    handoff_drag_id.reset();
    handoff_started.reset();
}

void FloatingPlacement::reattach_to_app(const Rect& window, const Rect& host) {
    (void)window;
    (void)host;
    detached = false;
    host_surface = false;
    handoff_animating = false;
    handoff_to_app = false;
    drag_id.reset();
    handoff_drag_id.reset();
    handoff_started.reset();
    offset_x = 0.0;
    offset_y = 0.0;
    width = 0.0;
    height = 0.0;
}

Transform FloatingPlacement::presentation_transform(const Rect& frame) const {
    if (!handoff_animating) return Transform::identity();
    // Even progress: an eased curve would sit visibly still for most of the hand-over's length.
    const double t = handoff_progress();
    if (t >= 1.0) return Transform::identity();
    // The panel grows from 0.94 to full size: at t = 0.5 the scale is 0.97.
    const double scale = 0.94 + 0.06 * t;
    const double cx = (frame.left + frame.right) / 2.0;
    const double cy = (frame.top + frame.bottom) / 2.0;
    // Scaling between the two translations scales about the frame's centre.
    return Transform::translation(cx, cy).scaled(scale, scale).translated(-cx, -cy);
}

}  // namespace welm_ui
