// The window's access tree and the semantic actions assistive technology and keyboard-command
// tooling perform on it. Both work from the accessible targets of the last drawn frame.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/chat_state.h"
#include "app/ui_target.h"
#include "model/records.h"
#include "welm_ui/a11y.h"

namespace chat {

// The root node: the accessible targets, the conversation heading, the message list and an open
// context menu.
welm_ui::a11y::AccessNode accessibility_tree(const ChatState& app);

// The node of entry `index` of collect_hit_targets.
welm_ui::a11y::AccessNode composer_access_node(const ChatState& app, const AccessibleTarget& target,
                                               std::size_t index);

// The node of one top-level message: "{author}: {text}".
welm_ui::a11y::AccessNode message_author_label(const ChatState& app, const Message& message);

// The first target whose command id is `id`; none when no target has it.
const AccessibleTarget* find_target_by_command_id(const std::vector<AccessibleTarget>& targets,
                                                  std::string_view id);

}  // namespace chat
