// What each clickable target of the window does.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/chat_app.h"
#include "app/context_menu.h"
#include "app/ui_target.h"
#include "automerge_doc/document.h"

namespace chat {

// Runs one target against the app and the document.
void run_ui_command(ChatApp& app, UiTarget target, automerge_doc::Document& doc);
// Runs the chosen item (codes 0 to 11) of an open context menu about `subject`.
void run_context_menu_command(ChatApp& app, const MenuSubject& subject, std::uint8_t item,
                              automerge_doc::Document& doc);
// The channel items of the above; also the swipe gesture on channel rows.
void run_channel_menu_command(ChatApp& app, std::string_view channel_id, std::uint8_t item,
                              automerge_doc::Document& doc);

}  // namespace chat
