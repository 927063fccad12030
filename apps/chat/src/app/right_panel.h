// The right panel: the open thread or the people of the conversation.
#pragma once

#include "app/chat_app.h"
#include "app/paint/paint.h"
#include "welm_ui/state.h"

namespace chat {

// The thread panel or the people panel at `right_panel_rect` (the scrim beneath it is the frame's).
void draw_right_panel(ChatApp& app, const PaintContext& paint, welm_ui::DrawContext& context);

}  // namespace chat
