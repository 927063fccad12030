#include "app/composer.h"

namespace chat {

welm_ui::Rect draw_composer(ChatApp&, const PaintContext&, const welm_ui::Rect& rect, bool, bool, const UiTarget&,
                            bool) {
    return rect;
}

void draw_view_only_notice(const PaintContext&, const welm_ui::Rect&) {}

bool composer_input_event(welm_ui::TextInput&, const welm_ui::Event&, const welm_ui::EventContext&,
                          automerge_doc::Document&, double) {
    return false;
}

void send_composer_message(ChatApp&, automerge_doc::Document&) {}
void save_message_edit(ChatApp&, automerge_doc::Document&) {}
void start_message_edit(ChatApp&, std::string_view) {}
void cancel_message_edit(ChatApp&) {}
void insert_at_composer_cursor(ChatApp&, automerge_doc::Document&, std::string_view) {}
void start_rename(ChatApp&, const MenuSubject&) {}

}  // namespace chat
