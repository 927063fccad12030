// Painters of the call views: control buttons, video tiles with their name badge and sharing
// chip, the caption of a shared screen, the self view and the whole expanded stage.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "paint/paint.h"
#include "render_call/call_scene.h"
#include "welm_callstream/callstream.h"
#include "welm_ui/geometry.h"
#include "welm_ui/image.h"

namespace chat {

struct CallControlStyle {
    bool enabled = true;
    bool hovered = false;
    bool active = false;
    bool danger = false;
};

// One pill button with its label centred at 13 pt.
void draw_call_controls(const PaintContext& paint, const welm_ui::Rect& rect, std::string_view label,
                        CallControlStyle style);
// A remote participant's tile: the latest camera picture, else the avatar with "Camera off" or
// "No video"; the speaking outline, the name badge and the sharing chip.
void draw_video_tile(const PaintContext& paint, const welm_ui::Rect& rect,
                     const CallSceneTile& tile);
// The sharing chip in the tile's top-right corner.
void draw_tile_chip(const PaintContext& paint, const welm_ui::Rect& rect);
// The microphone glyph and the name on a dark pill at the tile's bottom left.
void draw_mic_badge(const PaintContext& paint, const welm_ui::Rect& rect, bool muted, std::string_view name);
// "Live · Your screen" or "Live · {name}'s screen" at the screen's top left.
void draw_screen_share_caption(const PaintContext& paint, const welm_ui::Rect& rect, std::string_view sharer_name,
                               bool own);
// The local camera's picture with corners of `radius`, else the camera-off placeholder.
void draw_self_view(const PaintContext& paint, const CallSelfView& view, double radius);

// The expanded stage; answers the enabled controls' targets.
std::vector<CallHitTarget> draw_expanded_call(const PaintContext& paint,
                                              const ExpandedCallScene& scene);

// A decoded call picture as a paintable image; none for an empty or malformed picture.
std::optional<welm_ui::Image> picture_image(const welm_callstream::Picture& picture);

}  // namespace chat
