// What each clickable target of the window does.
#pragma once

#include <cstdint>
#include <string_view>

#include "actions/command_table.h"
#include "app/chat_state.h"
#include "app/context_menu.h"
#include "app/ui_target.h"
#include "automerge_doc/document.h"

namespace chat {

// Whether the app's permission context allows writing to the chat.
bool check_write_permission(const Identity& identity);

// Runs one target against the app and the document: clears the transient reveal and highlight
// state and the context menu, runs the target's command (commands that change shared data only
// with write permission) and refreshes the view model.
void run_ui_command(ChatState& app, UiTarget target, automerge_doc::Document& doc);
// Runs the chosen command of an open context menu about `subject`; a command of another subject
// does nothing, and one that writes does nothing without write permission. Ends with a refresh of
// the view model.
void run_context_menu_command(ChatState& app, const MenuSubject& subject, Command command,
                              automerge_doc::Document& doc);
// The channel commands of the above; also the swipe gesture on channel rows.
void run_channel_menu_command(ChatState& app, std::string_view channel_id, Command command,
                              automerge_doc::Document& doc);
// Starts or stops sharing the local user's screen in the active call, as the call's share control
// does; true when sharing is then as asked (false without a call, or when sharing could not start).
bool set_screen_share(ChatState& app, automerge_doc::Document& doc, bool share);
// The table's subject of a menu subject.
CommandSubject command_subject(MenuSubject::Kind kind);

}  // namespace chat
