// Popups, hit targets and the pointer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/context_menu.h"
#include "app/tooltip_host.h"
#include "app/ui_target.h"
#include "welm_ui/geometry.h"

namespace chat {

// The channel swipe gesture on the conversation list.
struct ChannelDrag {
    bool active = false;
    welm_ui::Point start;
    welm_ui::Point current;
    std::optional<std::size_t> channel_index;
};

// The question asked before a channel that holds messages is deleted: which channel, its name
// and message count when asked, and where the card was last drawn.
struct DeleteConfirmation {
    std::string channel;
    std::string name;
    std::size_t messages = 0;
    welm_ui::Rect card;
};

struct Popups {
    std::optional<OpenContextMenu> context_menu;
    bool emoji_picker_open = false;
    welm_ui::Point emoji_anchor;
    welm_ui::Point history_anchor;
    std::vector<HitTarget> hit_targets;
    std::optional<UiTarget> hovered_target;
    std::optional<std::size_t> focus_index;
    // The ring on a message (arrow keys move it along the list) and on a cell of the open emoji
    // picker.
    std::optional<std::string> focused_message;
    std::size_t picker_focus = 0;
    // The rows of the messages drawn this frame, the list's and the thread panel's, by message id.
    std::vector<std::pair<std::string, welm_ui::Rect>> message_rects;
    TooltipHost tooltips;
    welm_ui::Point pointer_position;
    ChannelDrag channel_drag;
    std::optional<DeleteConfirmation> delete_confirmation;
};

}  // namespace chat
