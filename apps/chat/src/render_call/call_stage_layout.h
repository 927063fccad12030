// The call stage's geometry: the tiles of a call, their best-fitting grid or the shared screen
// above a strip, and the rows of the control panel. Pure computations over rectangles.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "welm_ui/geometry.h"

namespace chat {

// One participant shown in the call.
struct CallTile {
    std::string user_id;
    bool speaking = false;
    bool muted = false;
    bool audio_only = false;  // for the local user: the camera is off
    bool sharing = false;
    bool operator==(const CallTile&) const = default;
};

struct CallGridLayout {
    std::vector<welm_ui::Rect> tiles;
};
struct CallScreenShareLayout {
    welm_ui::Rect screen;
    std::vector<welm_ui::Rect> strip;
};
using CallLayout = std::variant<CallGridLayout, CallScreenShareLayout>;

welm_ui::Rect call_stage_rect(const welm_ui::Rect& window, double scale, double control_panel_top);

// The layout of `count` tiles (at least 1) in `stage`.
CallLayout layout_call_tiles(const welm_ui::Rect& stage, std::size_t count, bool screen_shared);

// The control panel and one button rectangle per label, in rows centred at the window's bottom.
struct CallControlsGeometry {
    welm_ui::Rect panel;
    std::vector<welm_ui::Rect> buttons;
};
CallControlsGeometry layout_call_controls(const welm_ui::Rect& window, double scale,
                                          const std::vector<std::string_view>& labels);

}  // namespace chat
