// The call in the window: the expanded stage with its tiles, shared screen and controls, and the
// floating call surface.
#pragma once

#include <cstddef>

#include "app/chat_app.h"
#include "app/paint/paint.h"
#include "welm_ui/state.h"

namespace chat {

// How many tiles the call shows (the local user and every other participant).
std::size_t call_tile_count(const ChatApp& app);

// The call view of the frame: the expanded stage over the whole window, or the in-window floating
// call surface. Nothing outside a call.
void draw_call_in_frame(ChatApp& app, const PaintContext& paint, welm_ui::DrawContext& context);

}  // namespace chat
