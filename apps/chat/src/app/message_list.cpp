#include "app/message_list.h"

namespace chat {

void draw_conversation_header(ChatApp&, const PaintContext&) {}

void draw_message_list(ChatApp&, const PaintContext&, welm_ui::DrawContext&, const welm_ui::Rect&) {}

}  // namespace chat
