// The popups of the window: the context menu, the emoji picker, the edit history and the
// attachment picker.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "app/chat_state.h"
#include "app/ui_target.h"
#include "paint/paint.h"
#include "welm_ui/geometry.h"
#include "welm_ui/state.h"

namespace chat {

// Sizes the open context menu for the window's text scale and keeps it inside the window.
void fit_context_menu_to_text(ChatState& app);
// The open context menu, when there is one.
void draw_context_menu_popup(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context);
// Each paints its popup when it is open, after a Dismiss target over the whole window.
void draw_emoji_picker(ChatState& app, const PaintContext& paint);
void draw_edit_history(ChatState& app, const PaintContext& paint);
void draw_attachment_picker(ChatState& app, const PaintContext& paint);

// The top-left corner of a popup of `width` x `height` opened at `anchor`: the anchor, moved
// as little as needed to keep 8 units from the window's edges; a popup larger than the window
// keeps to the left and top margins.
welm_ui::Point place_popup(const welm_ui::Rect& window, double width, double height, welm_ui::Point anchor);

// One section of the emoji picker: its name and its emoji.
struct EmojiSection {
    std::string_view name;
    std::span<const std::string_view> emoji;
};
// The picker's sections in their order: "Frequent", "Smileys", "Gestures", "Symbols", "Objects".
std::span<const EmojiSection> emoji_sections();

// The size of one emoji cell and the number of columns of the grid.
inline constexpr double kEmojiCell = 296.0 / 7.0;
inline constexpr std::size_t kEmojiColumns = 7;

// Paints `emoji` in a grid of 7 columns from (`left`, `y`), pushes one EmojiChoice target per
// emoji over its cell onto `targets`, and moves `y` below the grid.
void draw_emoji_grid(const PaintContext& paint, std::span<const std::string_view> emoji, double left, double& y,
                     std::vector<HitTarget>& targets);

}  // namespace chat
