// Where the call surface sits: attached inside the window or handed to the desktop.
#pragma once

#include <cstdint>
#include <optional>

#include "welm_ui/geometry.h"

namespace chat {

struct FloatingPlacement {
    bool detached = false;
    bool handoff_animating = false;
    std::optional<std::uint64_t> drag_id;
    std::optional<std::uint64_t> handoff_drag_id;
    double offset_x = 0.0;
    double offset_y = 0.0;
    double width = 0.0;
    double height = 0.0;
    // Chrome around the video: left, top, right, bottom.
    welm_ui::Rect attached_chrome;

    bool drag_active() const { return drag_id.has_value(); }
};

}  // namespace chat
