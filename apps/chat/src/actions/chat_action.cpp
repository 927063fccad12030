/*
 * Names, reads, writes and prints ChatAction through its json_records form, and finds the user an
 * action writes as.
 */
#include "actions/chat_action.h"

namespace chat {

namespace {

// Taken from the form at compile time; the assert fails the build if the number of names differs
// from the number of kinds in ChatAction::Kind.
constexpr auto kKindNames = json_records::variant_json_names<ChatAction>();
static_assert(kKindNames.size() == kChatActionKinds);

}  // namespace

std::string_view chat_action_kind_name(std::size_t index) {
    // An index of 22 or more gives an empty view.
    return index < kKindNames.size() ? kKindNames[index] : std::string_view();
}

std::string write_chat_action_json(const ChatAction& action) { return json_records::to_json(action); }

json_records::Result<ChatAction> read_chat_action_json(std::string_view bytes) {
    return json_records::from_json<ChatAction>(bytes);
}

std::string chat_action_debug_text(const ChatAction& action) { return json_records::to_debug(action); }

std::optional<std::string_view> user_acted_as(const ChatAction& action) {
    return std::visit(
        [](const auto& kind) -> std::optional<std::string_view> {
            using K = std::decay_t<decltype(kind)>;
            // SendMessage is tested first because its user is named author; any other kind with a
            // user member answers that member.
            if constexpr (std::is_same_v<K, ChatAction::SendMessage>) {
                return kind.author;
            } else if constexpr (requires { kind.user; }) {
                return kind.user;
            } else {
                return std::nullopt;
            }
        },
        action.value);
}

}  // namespace chat
