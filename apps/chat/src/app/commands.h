// What each clickable target of the window does.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/chat_state.h"
#include "app/context_menu.h"
#include "app/ui_target.h"
#include "automerge_doc/document.h"

namespace chat {

// Context-menu item codes.
namespace menu_item {
inline constexpr std::uint8_t kRename = 0;
inline constexpr std::uint8_t kDelete = 1;
inline constexpr std::uint8_t kMoveUp = 2;
inline constexpr std::uint8_t kMoveDown = 3;
inline constexpr std::uint8_t kNewTextChannel = 4;
inline constexpr std::uint8_t kNewVoiceChannel = 5;
inline constexpr std::uint8_t kNewCategory = 6;
inline constexpr std::uint8_t kCollapseExpand = 7;
inline constexpr std::uint8_t kArchive = 8;
inline constexpr std::uint8_t kEditMessage = 9;
inline constexpr std::uint8_t kPinMessage = 10;
inline constexpr std::uint8_t kDeleteMessage = 11;
inline constexpr std::uint8_t kAddReaction = 12;
inline constexpr std::uint8_t kReplyInThread = 13;
}  // namespace menu_item

// Whether the app's permission context allows writing to the chat.
bool check_write_permission(const Identity& identity);

// Runs one target against the app and the document: clears the transient reveal and highlight
// state and the context menu, runs the target's command (commands that change shared data only
// with write permission) and refreshes the view model.
void run_ui_command(ChatState& app, UiTarget target, automerge_doc::Document& doc);
// Runs the chosen item (codes 0 to 13) of an open context menu about `subject`; codes that do not
// belong to the subject do nothing. Ends with a refresh of the view model.
void run_context_menu_command(ChatState& app, const MenuSubject& subject, std::uint8_t item,
                              automerge_doc::Document& doc);
// The channel items of the above; also the swipe gesture on channel rows.
void run_channel_menu_command(ChatState& app, std::string_view channel_id, std::uint8_t item,
                              automerge_doc::Document& doc);

}  // namespace chat
