// Action payloads: no input crashes or hangs, a failure always names where reading stopped, the
// registered decoder agrees with the reader, and an action read back from its own text is the
// same action.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "actions/chat_action.h"
#include "actions/registry.h"
#include "actions/typed_action.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto action = chat::read_chat_action_json(input);
    auto decoded = chat::decode_chat_action(std::span<const std::uint8_t>(data, size));
    if (!action) {
        if (action.error().line == 0) std::abort();
        if (decoded || decoded.error().which != welm_actions::ActionError::Case::Decode ||
            decoded.error().type_id != "chat.action" ||
            decoded.error().detail != action.error().text())
            std::abort();
        return 0;
    }
    if (!decoded) std::abort();
    const auto* typed = dynamic_cast<const chat::TypedChatAction*>(decoded->get());
    if (typed == nullptr || !(typed->action() == *action)) std::abort();
    auto text = chat::write_chat_action_json(*action);
    auto again = chat::read_chat_action_json(text);
    if (!again || !(*again == *action) || chat::write_chat_action_json(*again) != text)
        std::abort();
    if ((*decoded)->debug_text() != chat::chat_action_debug_text(*action)) std::abort();
    return 0;
}
