// Attachment cards, channel rows and the inline rename field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat_state.h"
#include "model/records.h"
#include "paint/paint.h"
#include "welm_ui/context.h"
#include "welm_ui/geometry.h"
#include "welm_ui/state.h"
#include "welm_ui/text_input.h"

namespace chat {

// Whether an image source may be shown: a blob id of 64 hex digits or one of the two demo
// pictures, then the permission context's read check.
bool check_image_source_permission(const welm_ui::PermissionContext& permissions, std::string_view blob);

// Paints one attachment card with its top-left corner at (x, y).
void draw_attachment_card(ChatState& app, const PaintContext& paint, const Attachment& attachment, double x,
                          double y, double max_width);

// Paints the channels of the selected workspace in `category` (none: those without a category)
// from `top` down inside `column`, pushes their targets and returns the y below the last row.
double draw_channel_row(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context,
                        const welm_ui::Rect& column, const std::optional<std::string>& category, double top);

// The inline rename field at (x, y).
void draw_rename_field(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context, double x, double y,
                       double width);

// The channels of the selected workspace in `category` (none: those without a category) that are
// not archived, by order (stable): the rows draw_channel_row paints.
std::vector<const Channel*> channel_rows(const ChatState& app, const std::optional<std::string>& category);

// The line under an image or video card and the detail line of a file card: "640×360",
// "1920×1080 · 2.0 MB", "video · 2.0 MB", "GZ · 1.0 KB" or the size alone.
std::string attachment_detail_label(const Attachment& attachment);

// Tells a text input where it is drawn this frame.
void shift_input_viewport(welm_ui::TextInput& input, const welm_ui::Rect& rect);

}  // namespace chat
