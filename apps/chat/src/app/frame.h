// Painting one frame of the window.
#pragma once

#include "app/chat_state.h"
#include "welm_ui/state.h"

namespace chat {

// Paints the window and refills the hit targets of the frame.
void draw_frame(ChatState& app, welm_ui::State& state, welm_ui::Painter& painter);

}  // namespace chat
