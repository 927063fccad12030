// How a chat action is described to the action framework: its context (application, label,
// resource), the action declaration with its fixed payload and destructive marking, and the address of
// one action of one resource.
#pragma once

#include <string>
#include <string_view>

#include "actions/chat_action.h"
#include "welm_actions/context.h"
#include "welm_actions/door.h"
#include "welm_actions/resource.h"

namespace chat {

inline constexpr std::string_view kChatApplicationId = "so.welm.chat";
inline constexpr std::string_view kChatApplicationName = "Chat";

// The context of every dispatch from the interface: application "so.welm.chat" / "Chat", the
// label of the action's kind ("Send message", "Unpin message", ...) and the resource it concerns
// (address "{kind}:{id}", the kind, and the name "Message" for messages, else the id).
welm_actions::ActionContext chat_action_context(const ChatAction& action);

// The framework's default context of a typed action: the application, and a label made from
// the name of the kind ("SendMessage" -> "Send message").
welm_actions::ActionContext base_action_context(std::string_view app_id, std::string_view app_name,
                                                const ChatAction& action);

// `context` with its application replaced by (app_id, app_name).
welm_actions::ActionContext fill_action_context(welm_actions::ActionContext context,
                                                std::string_view app_id, std::string_view app_name);

// An action of operation type 0 whose fixed payload is the action encoded with kind "chat.action",
// marked as changing the document; DeleteMessage, DeleteCategory and DeleteChannel are
// destructive. An action that cannot be encoded stops the program ("encode chat action").
welm_actions::ActionSpec chat_action_spec(std::string_view action_id, std::string_view label,
                                          const ChatAction& action);

// Whether the kind at `kind_index` is marked destructive by chat_action_spec.
bool is_destructive_kind(std::size_t kind_index);

welm_actions::door::ActionAddress action_address(std::string resource, std::string_view action_id);

}  // namespace chat
