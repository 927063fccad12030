// Operation payloads: no input crashes or hangs, a failure is a decoding error with a position,
// and an operation read back from its own text is the same operation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "actions/chat_operation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> payload(data, size);
    const auto decoded = chat::decode_chat_operation("chat.operation", payload);
    if (const auto* error = std::get_if<chat::ChatOperationDecodeError>(&decoded)) {
        if (error->text.find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    const auto* operation = std::get_if<chat::ChatOperation>(&decoded);
    if (operation == nullptr) std::abort();
    auto encoded = chat::encode_chat_operation("chat.operation", *operation);
    if (!encoded) std::abort();
    const auto again = chat::decode_chat_operation(encoded->kind, encoded->payload);
    const auto* same = std::get_if<chat::ChatOperation>(&again);
    if (same == nullptr || !(*same == *operation)) std::abort();
    if (chat::write_chat_operation_json(*same) != chat::write_chat_operation_json(*operation))
        std::abort();
    (void)chat::chat_operation_debug_text(*operation);
    // Another kind is never read.
    if (!std::holds_alternative<chat::NotChatOperation>(
            chat::decode_chat_operation("chat.action", payload)))
        std::abort();
    return 0;
}
