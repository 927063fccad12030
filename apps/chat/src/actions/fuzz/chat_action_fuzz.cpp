// Action payloads: no input crashes or hangs, a failure always names where reading stopped, and
// an action read back from its own text is the same action.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "actions/chat_action.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto action = chat::read_chat_action_json(input);
    if (!action) {
        if (action.error().line == 0) std::abort();
        return 0;
    }
    auto text = chat::write_chat_action_json(*action);
    auto again = chat::read_chat_action_json(text);
    if (!again || !(*again == *action) || chat::write_chat_action_json(*again) != text) std::abort();
    (void)chat::chat_action_debug_text(*action);
    return 0;
}
