// The window's access tree and the semantic actions assistive technology and keyboard-command
// tooling perform on it. Both work from the accessible targets of the last drawn frame.
//
// There is one keyboard focus. The ring is on a control (focus_index), on a message of the list
// (focused_message) or on a cell of the open emoji picker; when it is on none of them it is on the
// text input that has the caret, which takes the keys. An open context menu holds the focus on its
// highlighted item until it closes, and the focus then is where it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/command_table.h"
#include "app/chat_state.h"
#include "app/ui_target.h"
#include "automerge_doc/document.h"
#include "model/records.h"
#include "welm_ui/a11y.h"

namespace chat {

// The root node: the accessible targets, the conversation heading, the message list, the thread
// panel, the emoji picker and an open context menu.
welm_ui::a11y::AccessNode accessibility_tree(const ChatState& app);

// The node of entry `index` of collect_hit_targets.
welm_ui::a11y::AccessNode composer_access_node(const ChatState& app, const AccessibleTarget& target,
                                               std::size_t index);

// The node of one message: "{author}: {text}", the author named as the list shows them; the
// description says its time, whether it was edited and its replies.
welm_ui::a11y::AccessNode message_author_label(const ChatState& app, const Message& message);

// The first target whose command id is `id`; none when no target has it.
const AccessibleTarget* find_target_by_command_id(const std::vector<AccessibleTarget>& targets,
                                                  std::string_view id);

// ---- the keyboard focus ----

bool is_text_input_target(const UiTarget& target);

// The entry of `targets` the focus is on: the ring's control, the picker's cell, else the text
// input with the caret; none while the ring is on a message or a context menu is open.
std::optional<std::size_t> focused_target(const ChatState& app, const std::vector<AccessibleTarget>& targets);

// Moves the ring to entry `index` of `targets`; a text input takes the caret with it.
void focus_target(ChatState& app, const std::vector<AccessibleTarget>& targets, std::size_t index);

// Moves the ring to a message of the list.
void focus_message(ChatState& app, std::string id);

// Gives the focus back to the text input with the caret.
void focus_caret_input(ChatState& app);

// The messages of the list in order (thread replies are in their thread).
std::vector<const Message*> list_messages(const ChatState& app);

// The rectangle the ring is drawn around: a control's, a message's or a picker cell's; none while
// the focus is in a text input, whose caret shows it.
std::optional<welm_ui::Rect> focus_ring_rect(const ChatState& app);

// A message's row as last drawn, in the list or in the thread panel; none when it is not drawn.
std::optional<welm_ui::Rect> drawn_message_rect(const ChatState& app, std::string_view id, bool in_thread);

// Runs the item `code` chosen from a menu about `subject`, and moves the focus where the command
// leaves it.
void run_menu_choice(ChatState& app, const MenuSubject& subject, Command code, automerge_doc::Document& doc);

// Moves the open menu's highlight to item `index`; false when there is no such item.
bool highlight_menu_item(ChatState& app, std::size_t index, automerge_doc::Document& doc);

// Opens a message's context menu from the keyboard, at its row, with the first item highlighted;
// false when the message has no commands.
bool open_message_menu(ChatState& app, const std::string& message_id, automerge_doc::Document& doc);

// The id of a message's action `code` (a context-menu item code).
std::string message_action_id(std::string_view message_id, Command code);

}  // namespace chat
