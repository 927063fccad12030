/*
 * Connects chat actions to the action framework in both directions. Decoders registered by kind
 * read a JSON payload through read_chat_action_json into a TypedChatAction owned by the caller.
 * Encoders write a ChatAction back into a JSON payload through write_chat_action_json.
 */
#include "actions/registry.h"

#include <string>
#include <utility>
#include <vector>

#include "actions/invariant.h"
#include "actions/typed_action.h"

namespace chat {
namespace {

welm_actions::Result<std::unique_ptr<welm_actions::TypedAction>> decode_as(
    const std::string& type_id, std::span<const std::uint8_t> payload) {
    // The payload bytes are viewed as text without a copy; the view is used only during the read.
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    auto action = read_chat_action_json(text);
    if (!action)
        return welm::unexpected(welm_actions::ActionError::decode(type_id, action.error().text()));
    return std::unique_ptr<welm_actions::TypedAction>(
        std::make_unique<TypedChatAction>(std::move(action).value()));
}

}  // namespace

void register_chat_action_decoder(welm_actions::ActionRegistry& registry) {
    register_action(registry, kChatActionKind);
}

void register_action(welm_actions::ActionRegistry& registry, std::string_view kind) {
    welm_actions::Decoder decoder = [type_id =
                                         std::string(kind)](std::span<const std::uint8_t> payload) {
        return decode_as(type_id, payload);
    };
    registry.insert(std::string(kind), std::move(decoder));
}

welm_actions::Result<std::unique_ptr<welm_actions::TypedAction>> decode_chat_action(
    std::span<const std::uint8_t> payload) {
    // Built once, on the first call, and reused afterwards.
    static const std::string type_id(kChatActionKind);
    return decode_as(type_id, payload);
}

welm_actions::Result<welm_actions::EncodedAction> encode_chat_action(std::string_view kind,
                                                                     const ChatAction& action) {
    welm_actions::EncodedAction encoded;
    encoded.kind.assign(kind);
    encoded.payload.reserve(128);
    const std::string text = write_chat_action_json(action);
    // The payload bytes are exactly the JSON text's bytes. reserve only sets the starting
    // capacity, and assign grows it for longer text.
    encoded.payload.assign(text.begin(), text.end());
    return encoded;
}

welm_actions::EncodedAction chat_action_payload(const ChatAction& action) {
    auto encoded = encode_chat_action(kChatActionKind, action);
    // An encoding error stops the program through encoding_invariant_failed instead of being
    // returned.
    if (!encoded) encoding_invariant_failed("ChatAction is always serializable", encoded.error());
    return std::move(encoded).value();
}

}  // namespace chat
