// What is selected and where the message list stands.
#pragma once

#include <optional>
#include <string>

#include "app/context_menu.h"

namespace chat {

struct Selection {
    std::string selected_workspace;
    std::string context_workspace;
    std::string selected_channel;
    std::optional<std::string> open_thread;
    // How the right panel's override stood before the open thread took the panel; the panel goes
    // back to it when the thread closes.
    std::optional<bool> panel_override_before_thread;
    std::optional<std::string> emoji_target;
    std::optional<std::string> history_message;
    std::optional<std::string> editing_message;
    std::optional<MenuSubject> rename_target;
    bool inbox_mode = false;
    bool thread_composer_focused = false;
    bool stick_to_bottom = true;
    double scroll_offset = 0.0;
    double list_content_height = 0.0;
    std::optional<std::string> reveal_message;
    bool reveal_pending = false;
    std::optional<std::string> highlighted_person;
    std::optional<std::string> pending_composer_text;
    // A voice channel opened from outside the sidebar (search, an outside caller), joined at the
    // next sync.
    std::optional<std::string> pending_voice_join;
};

}  // namespace chat
