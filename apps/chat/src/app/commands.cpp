#include "app/commands.h"

namespace chat {

void run_ui_command(ChatApp&, UiTarget, automerge_doc::Document&) {}
void run_context_menu_command(ChatApp&, const MenuSubject&, std::uint8_t, automerge_doc::Document&) {}
void run_channel_menu_command(ChatApp&, std::string_view, std::uint8_t, automerge_doc::Document&) {}

}  // namespace chat
