// Where a floating surface sits: attached inside the window, or handed to the desktop host, with
// the pointer drag that moves it and the animated hand-over between the two.
//
// Attached, the surface's content rectangle is 25 % × 23 % of the window with its top-left corner
// 50.5 % from the left and 30 % from the top, moved by the attached offsets. Detached, the offsets
// are the content's top-left corner in window coordinates and the sizes its size. The fields are
// public: the application resets a placement by assigning a fresh one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "welm_ui/geometry.h"

namespace welm_ui {

struct FloatingPlacement {
    // Length of the detach and attach animation.
    static constexpr double kHandoffMs = 700.0;
    // A drag hands an attached surface to the desktop once more than this share of its outer
    // rectangle lies outside the window.
    static constexpr double kDetachShare = 0.4;

    bool detached = false;           // the surface lives on the desktop
    bool host_surface = false;       // the desktop host holds a surface for it
    bool handoff_animating = false;  // a hand-over between desktop and window is in progress
    bool handoff_to_app = false;     // that hand-over goes back into the window
    std::optional<std::uint64_t> drag_id;
    std::optional<std::uint64_t> handoff_drag_id;
    double offset_x = 0.0;
    double offset_y = 0.0;
    double width = 0.0;
    double height = 0.0;
    // Chrome around the content: left, top, right, bottom.
    Rect attached_chrome;

    Point drag_start;
    Rect drag_origin;
    std::optional<std::chrono::steady_clock::time_point> handoff_started;
    std::optional<double> pinned_handoff_ms;

    bool drag_active() const { return drag_id.has_value(); }
    // Shown on the desktop: detached, or on the way between desktop and window.
    bool desktop_hosted() const { return detached || handoff_animating; }
    // Whether the hand-over animation is still running.
    bool is_handoff_animating() const;

    void set_attached_chrome(double left, double top, double right, double bottom) {
        attached_chrome = {left, top, right, bottom};
    }

    // The content rectangle in window coordinates.
    Rect rect(const Rect& window, const Rect& host) const;
    // The attached rectangle with no offsets.
    static Rect default_attached_rect(const Rect& window);

    void begin_drag(const Rect& window, const Rect& host, Point position);
    // Moves the surface with the pointer. `outer` is the surface's current outer rectangle (its
    // chrome, grown for the shadow). True when this move hands an attached surface to the
    // desktop; the application then asks the host for a surface. A detached surface dragged
    // wholly back over the window starts the hand-over into the window.
    bool update_drag(const Rect& outer, const Rect& host, Point position, const Rect& window);
    // Ends the drag; a detached surface is kept inside the host rectangle when that has an area.
    void end_drag(const Rect& host);

    // Detached, with the content at `rect`.
    void detach_to_desktop(const Rect& rect);
    // Freezes the hand-over animation at `ms` milliseconds (for still pictures).
    void pin_handoff_for_visual_review(double ms) { pinned_handoff_ms = ms; }
    // The window took the surface back: attached where the surface was, kept inside the window.
    void confirm_app_adoption(const Rect& window);
    // The host cannot keep the surface: attached at the default place.
    void reattach_to_app(const Rect& window, const Rect& host);
    // The transform the surface is painted with while the hand-over animates: a slight scale
    // about the centre of `frame` that grows evenly over the animation; identity at rest.
    Transform presentation_transform(const Rect& frame) const;

private:
    double handoff_progress() const;
};

}  // namespace welm_ui
