// The floating call surface: its geometry, the request that asks the desktop host for a surface,
// the bounds and host events of a desktop-hosted surface, and its painting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat_app.h"
#include "app/paint/paint.h"
#include "app/ui_target.h"
#include "welm_ui/floating_surface.h"
#include "welm_ui/geometry.h"

namespace chat {

// "chat-call:{}" and "active-call:{}" of the call's channel.
std::string call_surface_key(std::string_view channel);
std::string call_surface_id(std::string_view channel);

// The video rectangle with 40 px of header above it, 12 px at the sides and the panel below.
welm_ui::Rect floating_call_frame_rect(const ChatApp& app);

// The request for a desktop surface showing the call: none without an active call. The size is
// that of `bounds`.
std::optional<FloatingSurfaceRequest> floating_call_surface_request(const CallView& view, const welm_ui::Rect& rect,
                                                                    const welm_ui::Rect& bounds);

// A call is active, its view is not expanded and the surface lives on the desktop.
bool floating_call_on_desktop(const ChatApp& app);

// The one entry of the desktop-hosted surface, else none.
std::vector<welm_ui::floating_surface::FloatingSurfaceBounds> floating_call_bounds(const ChatApp& app);

// Applies a host event about the call surface; events about other surfaces change nothing.
void handle_floating_call_event(ChatApp& app, const welm_ui::floating_surface::FloatingSurfaceEvent& event);

// "▾ {tiles} in call · peer-to-peer": "▸" when the list is hidden or there are 13 tiles or more,
// "host relay" from 4 participants of the channel on.
std::string floating_participant_line(std::size_t tiles, std::size_t members, bool participants_shown);

// Paints the surface (header, self view, participant line and list, buttons) and pushes its
// targets to `targets`.
void draw_floating_call(const ChatApp& app, const PaintContext& paint, std::vector<HitTarget>& targets);

}  // namespace chat
