// Keyboard, pointer, scroll and right-click handling of the window, and the context menu.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/chat_state.h"
#include "app/context_menu.h"
#include "app/ui_target.h"
#include "automerge_doc/document.h"
#include "welm_ui/event.h"
#include "welm_ui/geometry.h"

namespace chat {

// ChatApp::handle_event: sets `handled` when the event changed something or was consumed.
void handle_input_event(ChatState& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                        automerge_doc::Document& doc, bool& handled, double scale_factor);

// Context-menu item codes.
namespace menu_item {
inline constexpr std::uint8_t rename = 0;
inline constexpr std::uint8_t remove = 1;
inline constexpr std::uint8_t move_up = 2;
inline constexpr std::uint8_t move_down = 3;
inline constexpr std::uint8_t new_text_channel = 4;
inline constexpr std::uint8_t new_voice_channel = 5;
inline constexpr std::uint8_t new_category = 6;
inline constexpr std::uint8_t collapse_expand = 7;
inline constexpr std::uint8_t archive_unarchive = 8;
inline constexpr std::uint8_t edit_message = 9;
inline constexpr std::uint8_t pin_unpin = 10;
inline constexpr std::uint8_t delete_message = 11;
inline constexpr std::uint8_t add_reaction = 12;
inline constexpr std::uint8_t reply_in_thread = 13;
}  // namespace menu_item

// The label of an item code; empty for a code outside 0 to 13.
std::string_view menu_item_label(std::uint8_t code);
// The icon code of the framework's icon set for an item code; 0 outside 0 to 13.
std::uint8_t menu_item_icon(std::uint8_t code);
// Delete and Delete message.
bool menu_item_destructive(std::uint8_t code);

// The menu a secondary press opens on `target`: its subject and its item codes in menu order. A
// message's menu has Edit message, Pin / unpin and Delete message on one's own messages, then Add
// reaction and Reply in thread on every message while writing is allowed; with none of them it has
// no items and no menu opens.
struct ContextMenuChoice {
    MenuSubject subject;
    std::vector<std::uint8_t> items;
};
ContextMenuChoice context_menu_for_target(const ChatState& app, const UiTarget& target);

// A menu of one item per code, opened at (x, y), kept inside `window` when it is not empty.
OpenContextMenu open_context_menu(const MenuSubject& subject, std::vector<std::uint8_t> items, double x, double y,
                                  const welm_ui::Rect& window);

}  // namespace chat
