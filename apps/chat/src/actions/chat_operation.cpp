/*
 * Implements the ChatOperation entry points by handing JSON writing, reading and debug text to
 * json_records through the Form layout declared with the type. It then wraps that JSON as a byte
 * payload for welm_actions and unwraps it again. Decoding checks the kind string first and reads
 * the payload only for "chat.operation". chat_operation_spec builds a View action from the same
 * encoding.
 */
#include "actions/chat_operation.h"

#include "actions/fixed_actions.h"
#include "actions/invariant.h"

namespace chat {
namespace {

// One JSON name per variant position. The assertion ties the table's size to the variant, so a
// kind added to one but not the other fails to build.
constexpr auto kKindNames = json_records::variant_json_names<ChatOperation>();
static_assert(kKindNames.size() == kChatOperationKinds);

}  // namespace

std::string_view chat_operation_kind_name(std::size_t index) {
    // There are seven kinds, so index 7 or above gives an empty view instead of reading past the
    // table.
    return index < kKindNames.size() ? kKindNames[index] : std::string_view();
}

std::string write_chat_operation_json(const ChatOperation& operation) {
    return json_records::to_json(operation);
}

json_records::Result<ChatOperation> read_chat_operation_json(std::string_view bytes) {
    return json_records::from_json<ChatOperation>(bytes);
}

std::string chat_operation_debug_text(const ChatOperation& operation) {
    return json_records::to_debug(operation);
}

welm_actions::Result<welm_actions::EncodedAction> encode_chat_operation(
    std::string kind, const ChatOperation& operation) {
    welm_actions::EncodedAction encoded;
    encoded.kind = std::move(kind);
    encoded.payload.reserve(128);
    const std::string text = write_chat_operation_json(operation);
    encoded.payload.assign(text.begin(), text.end());
    return encoded;
}

DecodedChatOperation decode_chat_operation(std::string_view kind,
                                           std::span<const std::uint8_t> payload) {
    if (kind != kChatOperationKind) return NotChatOperation{};
    // The bytes are viewed as characters in place, not copied, and the view only lives as long as
    // `payload`.
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    auto operation = read_chat_operation_json(text);
    if (!operation) return ChatOperationDecodeError{operation.error().text()};
    return std::move(operation).value();
}

welm_actions::ActionSpec chat_operation_spec(std::string_view action_id, std::string_view label,
                                             const ChatOperation& operation) {
    auto spec =
        fixed_operation_spec(action_id, label, welm_actions::OperationType::View, operation);
    if (!spec) encoding_invariant_failed("ChatOperation is always serializable", spec.error());
    return std::move(spec).value();
}

}  // namespace chat
