// Painters of the call views: control buttons, remote video tiles with their name badge and
// sharing chip, the caption of a shared screen and the self view's camera-off placeholder.
#pragma once

#include <optional>
#include <string_view>

#include "app/chat_app.h"
#include "app/paint/paint.h"
#include "render_call/call_stage_layout.h"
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
void draw_video_tile(const ChatApp& app, const PaintContext& paint, const welm_ui::Rect& rect, const CallTile& tile);
// The sharing chip in the tile's top-right corner.
void draw_tile_chip(const PaintContext& paint, const welm_ui::Rect& rect);
// The microphone glyph and the name on a dark pill at the tile's bottom left.
void draw_mic_badge(const PaintContext& paint, const welm_ui::Rect& rect, bool muted, std::string_view name);
// "Live · Your screen" or "Live · {name}'s screen" at the screen's top left.
void draw_screen_share_caption(const PaintContext& paint, const welm_ui::Rect& rect, std::string_view sharer_name,
                               bool own);
// The self view's placeholder, while the player has no picture.
void draw_camera_off_tile(const ChatApp& app, const PaintContext& paint);

// A decoded call picture as a paintable image; none for an empty or malformed picture.
std::optional<welm_ui::Image> picture_image(const welm_callstream::Picture& picture);

}  // namespace chat
