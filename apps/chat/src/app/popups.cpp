#include "app/popups.h"

namespace chat {

void draw_context_menu_popup(ChatApp&, const PaintContext&, welm_ui::DrawContext&) {}
void draw_emoji_picker(ChatApp&, const PaintContext&) {}
void draw_edit_history(ChatApp&, const PaintContext&) {}
void draw_attachment_picker(ChatApp&, const PaintContext&) {}

}  // namespace chat
