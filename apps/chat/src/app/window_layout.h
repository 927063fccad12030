// How the window adapts to its width: the breakpoints, the panel animators' frame step, the
// regions every view uses, and the local user's presence kept in step with the host's.
#pragma once

#include "app/chat_state.h"
#include "welm_ui/context.h"
#include "welm_ui/geometry.h"
#include "welm_ui/text.h"

namespace chat {

inline constexpr double kNarrowBreakpoint = 760.0;
inline constexpr double kCompactBreakpoint = 1040.0;
inline constexpr double kNavigationWidth = 316.0;
inline constexpr double kDetailsPanelWidth = 360.0;

// How far rows and line offsets that hold text grow with the text: the text scale, never less
// than 1, so that at text scale 1 every region keeps its fixed geometry.
inline double line_scale(const LayoutAndAnimation& layout) {
    return layout.text_scale > 1.0f ? static_cast<double>(layout.text_scale) : 1.0;
}

// Start of every draw: the text scale from the theme, then (once the window has a width) the
// breakpoints and one tick of both panel animators.
void update_breakpoints(LayoutAndAnimation& layout, float theme_text_scale);

double content_left(const LayoutAndAnimation& layout);
double content_right(const LayoutAndAnimation& layout);
welm_ui::Rect conversation_header_rect(const LayoutAndAnimation& layout);
welm_ui::Rect right_panel_rect(const ChatState& app);
double left_flap_x(const LayoutAndAnimation& layout);
welm_ui::Rect composer_rect(const ChatState& app, welm_ui::TextRenderer& text);

// The height of the panel under the call video: 116 + 40 × the participants list's openness.
double call_panel_height(const CallViewAndHost& call);
// An attached call's video moved right, as far as the window allows, so that the call's frame
// clears the navigation flap while the flap is out over the content (narrow layouts only).
welm_ui::Rect clear_of_navigation_flap(const LayoutAndAnimation& layout, const welm_ui::Rect& video);
// Where the call video sits: the attached surface inside the window (clear of the navigation
// flap), or, expanded, the primary rectangle of the call stage.
welm_ui::Rect floating_call_rect(const ChatState& app);

// Takes the host's id and name for the local user and the names and colours of listed people.
void refresh_presence(Identity& identity, const welm_ui::PresenceCtx& presence);

}  // namespace chat
