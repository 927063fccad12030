// The floating call surface: its keys, its participant line and its painting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "paint/paint.h"
#include "render_call/call_scene.h"

namespace chat {

// "chat-call:{}" and "active-call:{}" of the call's channel.
std::string call_surface_key(std::string_view channel);
std::string call_surface_id(std::string_view channel);

// "▾ {tiles} in call · peer-to-peer": "▸" when the list is hidden or there are 13 tiles or more,
// "host relay" from 4 participants of the channel on.
std::string floating_participant_line(std::size_t tiles, std::size_t members, bool participants_shown);

// Paints the surface (header, self view, participant line and list, buttons) and answers its
// targets. A surface narrower than 300 leaves out the Expand button.
std::vector<CallHitTarget> draw_floating_call(const PaintContext& paint,
                                              const FloatingCallScene& scene);

}  // namespace chat
