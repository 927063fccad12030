/*
 * Builds action specs whose handler ignores its arguments and returns a payload encoded once, when
 * the spec is built. If encoding fails, the error is returned instead of a spec. Chat actions are
 * encoded under the caller's kind, and operations always under kChatOperationKind.
 */
#include "actions/fixed_actions.h"

#include <string>
#include <utility>

#include "actions/registry.h"

namespace chat {

welm_actions::Handler fixed_payload_handler(welm_actions::EncodedAction encoded) {
    // The lambda owns the encoded payload and returns it by value, so every run gets a copy and
    // the stored payload is unchanged.
    return welm_actions::make_handler(
        [encoded = std::move(encoded)](const welm_actions::ActionArgs&) { return encoded; });
}

welm_actions::Result<welm_actions::ActionSpec> fixed_action_spec(std::string_view id,
                                                                 std::string_view label,
                                                                 std::string_view kind,
                                                                 const ChatAction& action) {
    auto encoded = encode_chat_action(kind, action);
    if (!encoded) return welm::unexpected(std::move(encoded).error());
    return welm_actions::ActionSpec(std::string(id), std::string(label),
                                    welm_actions::OperationType::Change,
                                    fixed_payload_handler(std::move(encoded).value()));
}

welm_actions::Result<welm_actions::ActionSpec> fixed_operation_spec(
    std::string_view id, std::string_view label, std::uint8_t operation_type,
    const ChatOperation& operation) {
    auto encoded = encode_chat_operation(std::string(kChatOperationKind), operation);
    if (!encoded) return welm::unexpected(std::move(encoded).error());
    welm_actions::ActionSpec spec(std::string(id), std::string(label), operation_type,
                                  fixed_payload_handler(std::move(encoded).value()));
    // Only operation specs record an operation kind, and it always matches the kind the payload
    // was encoded under.
    spec.operation_kind = std::string(kChatOperationKind);
    return spec;
}

}  // namespace chat
