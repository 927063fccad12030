#include "actions/chat_action.h"

namespace chat {

namespace {

constexpr auto kKindNames = json_records::variant_json_names<ChatAction>();
static_assert(kKindNames.size() == kChatActionKinds);

}  // namespace

std::string_view chat_action_kind_name(std::size_t index) {
    return index < kKindNames.size() ? kKindNames[index] : std::string_view();
}

std::string write_chat_action_json(const ChatAction& action) { return json_records::to_json(action); }

json_records::Result<ChatAction> read_chat_action_json(std::string_view bytes) {
    return json_records::from_json<ChatAction>(bytes);
}

std::string chat_action_debug_text(const ChatAction& action) { return json_records::to_debug(action); }

}  // namespace chat
