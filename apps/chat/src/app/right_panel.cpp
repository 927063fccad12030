#include "app/right_panel.h"

namespace chat {

void draw_right_panel(ChatApp&, const PaintContext&, welm_ui::DrawContext&) {}

}  // namespace chat
