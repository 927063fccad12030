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

// The menu a secondary press opens on `target`: its subject and the subject's commands that the
// table shows there, in the table's order. A message's menu has Edit message, Pin / unpin and
// Delete message on one's own messages, then Add reaction and Reply in thread on every message
// while writing is allowed; with none of them it has no items and no menu opens.
struct ContextMenuChoice {
    MenuSubject subject;
    std::vector<Command> items;
};
ContextMenuChoice context_menu_for_target(const ChatState& app, const UiTarget& target);

// A menu of one item per command (its menu label, icon and destructive mark), opened at (x, y),
// kept inside `window` when it is not empty.
OpenContextMenu open_context_menu(const MenuSubject& subject, std::vector<Command> items, double x, double y,
                                  const welm_ui::Rect& window);

}  // namespace chat
