#include "app/call_stage.h"

namespace chat {

std::size_t call_tile_count(const ChatApp&) { return 0; }

void draw_call_in_frame(ChatApp&, const PaintContext&, welm_ui::DrawContext&) {}

}  // namespace chat
