// The conversation header and the message list of the open conversation.
#pragma once

#include "app/chat_app.h"
#include "app/paint/paint.h"
#include "welm_ui/geometry.h"
#include "welm_ui/state.h"

namespace chat {

// The header's content: call and people pills, the channel glyph, name and subtitle.
void draw_conversation_header(ChatApp& app, const PaintContext& paint);

// The empty state or the rows of the open conversation inside `list_rect` (the frame has already
// clipped to it), the day label and the jump-to-latest button.
void draw_message_list(ChatApp& app, const PaintContext& paint, welm_ui::DrawContext& context,
                       const welm_ui::Rect& list_rect);

}  // namespace chat
