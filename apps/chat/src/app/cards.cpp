#include "app/cards.h"

namespace chat {

bool check_image_source_permission(const welm_ui::PermissionContext&, std::string_view) { return false; }

void draw_attachment_card(ChatApp&, const PaintContext&, const Attachment&, double, double, double) {}

double draw_channel_row(ChatApp&, const PaintContext&, welm_ui::DrawContext&, const welm_ui::Rect&,
                        const std::optional<std::string>&, double top) {
    return top;
}

void draw_rename_field(ChatApp&, const PaintContext&, welm_ui::DrawContext&, double, double, double) {}

void shift_input_viewport(welm_ui::TextInput&, const welm_ui::Rect&) {}

double draw_compact_message(ChatApp&, const PaintContext&, const Message&, double, double, double, double top) {
    return top;
}

}  // namespace chat
