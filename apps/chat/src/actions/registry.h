// Chat actions as payloads of kind "chat.action": the decoder registered with the framework,
// and the encoders.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "actions/chat_action.h"
#include "welm_actions/action.h"
#include "welm_actions/registry.h"

namespace chat {

inline constexpr std::string_view kChatActionKind = "chat.action";

// Registers the chat action decoder under "chat.action". Called once, when the application
// registers its action types.
void register_chat_action_decoder(welm_actions::ActionRegistry& registry);

// Registers under `kind` a decoder that keeps its own copy of the kind (the type id of its
// Decode errors); a decoder registered under the same kind before is replaced.
void register_action(welm_actions::ActionRegistry& registry, std::string_view kind);

// The payload read as a ChatAction, as a typed action (a TypedChatAction) owned by the caller;
// Decode with type id "chat.action" and the reader's error when it does not read.
welm_actions::Result<std::unique_ptr<welm_actions::TypedAction>> decode_chat_action(
    std::span<const std::uint8_t> payload);

// The action as a payload of kind `kind`, its JSON in a buffer that starts with room for 128
// bytes; Encode when it cannot be written.
welm_actions::Result<welm_actions::EncodedAction> encode_chat_action(std::string_view kind,
                                                                     const ChatAction& action);

// encode_chat_action with "chat.action"; an action that cannot be encoded stops the program
// ("ChatAction is always serializable").
welm_actions::EncodedAction chat_action_payload(const ChatAction& action);

}  // namespace chat
