// The left flap of the window: the workspace rail, the sidebar (inbox or the selected
// workspace's categories and channels) and the self footer; and the navigation toggle "☰" in the
// conversation header.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/chat_state.h"
#include "model/records.h"
#include "paint/paint.h"
#include "welm_ui/state.h"

namespace chat {

inline constexpr double kRailWidth = 68.0;
inline constexpr double kSidebarWidth = 248.0;

// Whether the navigation panel is open: the user's choice when there is one, else its preferred
// state, and never by preference in the narrow layout.
bool left_panel_open(const LayoutAndAnimation& layout);

// The scrim beneath the flap in the narrow layout, then the rail, the sidebar and the self footer
// while the flap is open or still moving.
void draw_left_side(ChatState& app, const PaintContext& paint, welm_ui::DrawContext& context);

// Scrolls the sidebar's list by `delta` (positive moves the content down, towards its top),
// within its content; false when the pointer at `at` is not over the list.
bool scroll_sidebar(LayoutAndAnimation& layout, welm_ui::Point at, double delta);
// Scrolls the sidebar's list so that the row of `target` shows whole; nothing for a target that
// is not a row of the list.
void reveal_in_sidebar(LayoutAndAnimation& layout, const UiTarget& target);

// Where the "☰" button of the conversation header lies: a square at its left that grows with
// the text.
welm_ui::Rect navigation_toggle_rect(const ChatState& app);
// The "☰" button in the conversation header, when the navigation can be toggled from there.
void draw_navigation_toggle(ChatState& app, const PaintContext& paint);

// The scrim over the whole window for a panel at raw openness `value`, with a Dismiss target.
void draw_panel_scrim(ChatState& app, const PaintContext& paint, double value);

// "" for no unread messages, the count up to 99, else "99+".
std::string unread_badge_text(std::uint64_t count);

// The inbox: workspaces by name, each with its text channels that are not archived, most unread
// first, then by order; workspaces without such a channel are left out.
using InboxGroup = std::pair<const Workspace*, std::vector<const Channel*>>;
std::vector<InboxGroup> inbox_groups(const ViewSnapshot& view);

// "{n} {noun} online" for the presence pill of the workspace sidebar.
std::string presence_pill_text(const ViewSnapshot& view);

}  // namespace chat
