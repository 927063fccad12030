// The context menu of the window and what it is about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "actions/command_table.h"
#include "welm_ui/context_menu.h"
#include "welm_ui/geometry.h"

namespace chat {

// The framework's menu widget: items (label, destructive flag, icon name, callback), position and
// open flag, with push, open_at / open_at_clamped, draw, handle_event and rect.
using ContextMenuItem = welm_ui::ContextMenuItem;
using ContextMenu = welm_ui::ContextMenu;

// What a context menu (and the inline rename field) is about.
struct MenuSubject {
    enum class Kind : std::uint8_t { Channel = 0, Category = 1, Message = 2, Workspace = 3 };
    Kind kind = Kind::Channel;
    std::string id;

    bool operator==(const MenuSubject&) const = default;
};

// The menu kept while it exists: the widget, its subject and its commands in menu order.
struct OpenContextMenu {
    ContextMenu menu;
    MenuSubject subject;
    std::vector<Command> items;
};

}  // namespace chat
