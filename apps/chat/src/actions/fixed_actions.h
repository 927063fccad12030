// Actions whose payload is fixed when the action is declared: a chat action or a chat operation,
// encoded once and handed out as a copy on every run.
#pragma once

#include <cstdint>
#include <string_view>

#include "actions/chat_action.h"
#include "actions/chat_operation.h"
#include "welm_actions/action.h"
#include "welm_actions/resource.h"

namespace chat {

// A handler that ignores its arguments and returns a copy of `encoded` on every run.
welm_actions::Handler fixed_payload_handler(welm_actions::EncodedAction encoded);

// An action of operation type 0 (no operation kind, no parameters, not destructive) whose handler
// returns the action encoded under `kind`; the encoding error when it cannot be encoded.
welm_actions::Result<welm_actions::ActionSpec> fixed_action_spec(std::string_view id,
                                                                 std::string_view label,
                                                                 std::string_view kind,
                                                                 const ChatAction& action);

// An action of the given operation type with operation kind "chat.operation" (no parameters, not
// destructive) whose handler returns the operation encoded under "chat.operation"; the
// encoding error when it cannot be encoded.
welm_actions::Result<welm_actions::ActionSpec> fixed_operation_spec(std::string_view id,
                                                                    std::string_view label,
                                                                    std::uint8_t operation_type,
                                                                    const ChatOperation& operation);

}  // namespace chat
