// ChatOperation: the requests the program answers without changing shared data: navigation to a
// workspace, channel, category, message or person, and the import of a file as an attachment.
// They travel as payloads of kind "chat.operation" in the same JSON form as chat actions
// ({"OpenChannel":{"workspace":"ws_home","channel":"c_general"}}) and never reach the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "json_records/records.h"
#include "welm_actions/action.h"
#include "welm_actions/resource.h"

namespace chat {

inline constexpr std::string_view kChatOperationKind = "chat.operation";

// The kinds' field records; `ChatOperation::OpenWorkspace` and so on name them.
struct ChatOperationKinds {
    struct OpenWorkspace {
        std::string workspace;

        bool operator==(const OpenWorkspace&) const = default;
    };
    struct OpenChannel {
        std::string workspace;
        std::string channel;

        bool operator==(const OpenChannel&) const = default;
    };
    struct OpenCategory {
        std::string workspace;
        std::string category;

        bool operator==(const OpenCategory&) const = default;
    };
    struct RevealMessage {
        std::string workspace;
        std::string channel;
        std::string message;
        std::optional<std::string> parent;  // the thread root holding `message`; none for a root

        bool operator==(const RevealMessage&) const = default;
    };
    struct OpenPerson {
        std::string user;

        bool operator==(const OpenPerson&) const = default;
    };
    // Import the file at `path` into `channel` as an attachment.
    struct ImportAttachment {
        std::string channel;
        std::string path;

        bool operator==(const ImportAttachment&) const = default;
    };
    // Start (`share`) or stop sharing the local user's screen in the call of `channel`.
    struct ShareScreen {
        std::string channel;
        bool share = false;

        bool operator==(const ShareScreen&) const = default;
    };

    bool operator==(const ChatOperationKinds&) const = default;
};

struct ChatOperation : ChatOperationKinds {
    // The kinds in their fixed positions 0 to 6.
    using Kind = std::variant<OpenWorkspace, OpenChannel, OpenCategory, RevealMessage, OpenPerson,
                              ImportAttachment, ShareScreen>;

    Kind value;

    ChatOperation() = default;
    // From one kind's record: ChatOperation op = ChatOperation::OpenPerson{"u_1"};
    template <class K>
    requires(std::is_constructible_v<Kind, K&&> && !std::is_same_v<std::decay_t<K>, ChatOperation>)
        ChatOperation(K&& kind)
        : value(std::forward<K>(kind)) {}

    // The kind's position, 0 to 6.
    std::size_t kind_index() const { return value.index(); }

    bool operator==(const ChatOperation&) const = default;
};

inline constexpr std::size_t kChatOperationKinds = std::variant_size_v<ChatOperation::Kind>;

// The kind's name as written in JSON ("OpenWorkspace", ...); empty past the last position.
std::string_view chat_operation_kind_name(std::size_t index);

// Compact JSON of the operation; never fails.
std::string write_chat_operation_json(const ChatOperation& operation);
// Strict reading; the error carries the message and where reading stopped.
json_records::Result<ChatOperation> read_chat_operation_json(std::string_view bytes);
// The kind name and its fields in order: OpenPerson { user: "u_1" }.
std::string chat_operation_debug_text(const ChatOperation& operation);

// The operation as a payload of kind `kind` (taken over; pass a copy to keep yours), its JSON
// in a buffer that starts with room for 128 bytes; Encode when it cannot be written.
welm_actions::Result<welm_actions::EncodedAction> encode_chat_operation(
    std::string kind, const ChatOperation& operation);

// The three answers of decode_chat_operation.
struct NotChatOperation {
    bool operator==(const NotChatOperation&) const = default;
};
struct ChatOperationDecodeError {
    std::string text;  // the reader's message and the position where it stopped
    bool operator==(const ChatOperationDecodeError&) const = default;
};
using DecodedChatOperation =
    std::variant<NotChatOperation, ChatOperationDecodeError, ChatOperation>;

// NotChatOperation unless `kind` is exactly "chat.operation" (the payload is then not looked
// at); otherwise the operation read from the payload, or the reader's error text.
DecodedChatOperation decode_chat_operation(std::string_view kind,
                                           std::span<const std::uint8_t> payload);

// A View action whose fixed payload is the operation, encoded with kind "chat.operation". Not
// destructive. An operation that cannot be encoded stops the program.
welm_actions::ActionSpec chat_operation_spec(std::string_view action_id, std::string_view label,
                                             const ChatOperation& operation);

}  // namespace chat

template <>
struct json_records::Form<chat::ChatOperation> {
    using O = chat::ChatOperation;
    static constexpr auto layout = json_records::external_union<O>(
        "ChatOperation",
        json_records::variant<O::OpenWorkspace>(
            "OpenWorkspace", "OpenWorkspace",
            json_records::field("workspace", &O::OpenWorkspace::workspace)),
        json_records::variant<O::OpenChannel>(
            "OpenChannel", "OpenChannel",
            json_records::field("workspace", &O::OpenChannel::workspace),
            json_records::field("channel", &O::OpenChannel::channel)),
        json_records::variant<O::OpenCategory>(
            "OpenCategory", "OpenCategory",
            json_records::field("workspace", &O::OpenCategory::workspace),
            json_records::field("category", &O::OpenCategory::category)),
        // `parent` may be left out of the object form; the array form needs all four values.
        json_records::variant<O::RevealMessage>(
            "RevealMessage", "RevealMessage",
            json_records::field("workspace", &O::RevealMessage::workspace),
            json_records::field("channel", &O::RevealMessage::channel),
            json_records::field("message", &O::RevealMessage::message),
            json_records::field("parent", &O::RevealMessage::parent)),
        json_records::variant<O::OpenPerson>("OpenPerson", "OpenPerson",
                                             json_records::field("user", &O::OpenPerson::user)),
        json_records::variant<O::ImportAttachment>(
            "ImportAttachment", "ImportAttachment",
            json_records::field("channel", &O::ImportAttachment::channel),
            json_records::field("path", &O::ImportAttachment::path)),
        json_records::variant<O::ShareScreen>(
            "ShareScreen", "ShareScreen",
            json_records::field("channel", &O::ShareScreen::channel),
            json_records::field("share", &O::ShareScreen::share)));
};
