#include "actions/chat_action.h"

#include <array>

namespace chat {

namespace {

template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> kind_names(std::index_sequence<I...>) {
    return {std::get<I>(json_records::Form<ChatAction>::layout.variants).json_name...};
}

constexpr auto kKindNames = kind_names(std::make_index_sequence<kChatActionKinds>{});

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
