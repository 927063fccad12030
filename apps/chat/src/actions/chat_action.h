// ChatAction: every change to the shared chat data, one kind per change, each carrying exactly
// the fields that change needs. Its JSON form is an object with one member, named after the
// kind, holding an object of the fields in order ({"ReorderChannel":{"id":"c_general","up":true}});
// reading also takes the fields as an array in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json_records/records.h"
#include "model/agent_work.h"
#include "model/json_forms.h"
#include "model/records.h"

namespace chat {

// The kinds' field records; `ChatAction::SendMessage` and so on name them.
struct ChatActionKinds {
    // Apply copies all nine fields into a Message once validate_send_message accepts the send, and
    // author is what user_acted_as answers for this kind. In JSON, mentions and reference may be
    // left out and take their defaults.
    struct SendMessage {
        std::string channel;
        // The new message's id, bounded by kMaxMessageIdBytes rather than kMaxActionIdBytes.
        std::string id;
        std::string author;
        // Copied into the message as given; neither apply nor the bounds check looks at its value.
        std::int64_t ts = 0;
        // Bounded by kMaxMessageTextBytes; its size is also what validate_send_message receives.
        std::string text;
        // Absent for a root message; when set it is bounded as an id and passed to
        // validate_send_message as a view.
        std::optional<std::string> parent;
        // Its name and blob id are bounded by kMaxAttachmentNameBytes and kMaxBlobIdBytes.
        std::optional<Attachment> attachment;
        // Each entry's user is bounded as an id; the list may be empty.
        std::vector<Mention> mentions;
        // Its kind, id and label are each bounded by kMaxActionNameBytes.
        std::optional<ResourceRef> reference;

        // Memberwise; ChatAction's own defaulted == needs one on every kind.
        bool operator==(const SendMessage&) const = default;
    };
    // apply passes text and ts to edit_message_text. Its JSON order is channel, id, text, ts,
    // unlike SendMessage's ts before text, and id here is bounded by kMaxActionIdBytes.
    struct EditMessage {
        std::string channel;
        std::string id;
        std::string text;
        std::int64_t ts = 0;

        bool operator==(const EditMessage&) const = default;
    };
    // Handed to delete_message; both fields are bounded as action ids.
    struct DeleteMessage {
        std::string channel;
        std::string id;

        bool operator==(const DeleteMessage&) const = default;
    };
    // apply_chat_action refuses it unless is_emoji accepts emoji. The emoji is bounded by
    // kMaxEmojiBytes, and user is what user_acted_as answers.
    struct AddReaction {
        std::string channel;
        std::string msg;
        std::string emoji;
        std::string user;

        bool operator==(const AddReaction&) const = default;
    };
    // Same fields and bounds as AddReaction, but apply_chat_action runs no emoji test on it.
    struct RemoveReaction {
        std::string channel;
        std::string msg;
        std::string emoji;
        std::string user;

        bool operator==(const RemoveReaction&) const = default;
    };
    // No user field, so user_acted_as answers none; pinned goes to set_pinned as given.
    struct PinMessage {
        std::string channel;
        std::string msg;
        bool pinned = false;

        bool operator==(const PinMessage&) const = default;
    };
    // Handed whole to create_channel; category is bounded as an id like workspace and id, and name
    // by kMaxActionNameBytes.
    struct CreateChannel {
        std::string workspace;
        std::string category;
        std::string id;
        std::string name;
        ChannelKind kind = ChannelKind::Text;

        bool operator==(const CreateChannel&) const = default;
    };
    // Handed to create_category; like every structure kind it names no user, so user_acted_as
    // answers none.
    struct CreateCategory {
        std::string workspace;
        std::string id;
        std::string name;

        bool operator==(const CreateCategory&) const = default;
    };
    // rename_category receives the id and the new name; the name is bounded by
    // kMaxActionNameBytes.
    struct RenameCategory {
        std::string id;
        std::string name;

        bool operator==(const RenameCategory&) const = default;
    };
    struct DeleteCategory {
        std::string id;

        bool operator==(const DeleteCategory&) const = default;
    };
    // collapsed goes to set_category_collapsed as given; only the id is bounded.
    struct SetCategoryCollapsed {
        std::string id;
        bool collapsed = false;

        bool operator==(const SetCategoryCollapsed&) const = default;
    };
    // up goes to reorder_channel as given; only the id is bounded.
    struct ReorderChannel {
        std::string id;
        bool up = false;

        bool operator==(const ReorderChannel&) const = default;
    };
    struct RenameChannel {
        std::string id;
        std::string name;

        bool operator==(const RenameChannel&) const = default;
    };
    struct DeleteChannel {
        std::string id;

        bool operator==(const DeleteChannel&) const = default;
    };
    // archived goes to set_archived as given, so this one kind both sets and clears the flag.
    struct ArchiveChannel {
        std::string id;
        bool archived = false;

        bool operator==(const ArchiveChannel&) const = default;
    };
    // user is what user_acted_as answers; count goes to mark_read unchecked, since the bounds
    // cover only texts.
    struct MarkRead {
        std::string channel;
        std::string user;
        std::int64_t count = 0;

        bool operator==(const MarkRead&) const = default;
    };
    // The bounds check reaches into work: its state's texts, its reasoning, and every trace step.
    // say may be left out of JSON and takes its default. There is no user, so user_acted_as
    // answers none.
    struct SetAgentWork {
        std::string channel;
        std::string msg;
        // Its state decides which texts are bounded: app for Waiting, did and about for Doing, did
        // for Done.
        AgentWork work;
        std::optional<std::string> say;

        bool operator==(const SetAgentWork&) const = default;
    };
    // Channel and user, both bounded as ids, are the whole of a call entry here; user_acted_as
    // answers user.
    struct JoinCall {
        std::string channel;
        std::string user;

        bool operator==(const JoinCall&) const = default;
    };
    struct LeaveCall {
        std::string channel;
        std::string user;

        bool operator==(const LeaveCall&) const = default;
    };
    // apply packs the four flags into a CallState in this order: talking, muted, deafened,
    // audio_only.
    struct SetCallState {
        std::string channel;
        std::string user;
        bool talking = false;
        bool muted = false;
        bool deafened = false;
        bool audio_only = false;

        bool operator==(const SetCallState&) const = default;
    };
    struct SetScreenShare {
        std::string channel;
        std::string user;
        bool sharing = false;

        bool operator==(const SetScreenShare&) const = default;
    };
    // ticket is bounded by kMaxTicketBytes and is checked after channel and user.
    struct SetCallTicket {
        std::string channel;
        std::string user;
        std::string ticket;

        bool operator==(const SetCallTicket&) const = default;
    };

    // The struct has no data members, so this always answers true; ChatAction's defaulted ==
    // compares its base with it.
    bool operator==(const ChatActionKinds&) const = default;
};

// Derives from ChatActionKinds only for the nested names, so ChatAction::JoinCall is the same
// record as ChatActionKinds::JoinCall.
struct ChatAction : ChatActionKinds {
    // The kinds in their fixed positions 0 to 21.
    using Kind = std::variant<SendMessage, EditMessage, DeleteMessage, AddReaction, RemoveReaction, PinMessage, CreateChannel, CreateCategory, RenameCategory, DeleteCategory, SetCategoryCollapsed, ReorderChannel, RenameChannel, DeleteChannel, ArchiveChannel, MarkRead, SetAgentWork, JoinCall, LeaveCall, SetCallState, SetScreenShare, SetCallTicket>;

    // The one kind this action is; apply, the bounds check and user_acted_as all visit it.
    Kind value;

    // Leaves value holding the first alternative, an empty SendMessage with ts 0.
    ChatAction() = default;
    // From one kind's record: ChatAction a = ChatAction::JoinCall{"c_1", "u_1"};
    template <class K>
        requires(std::is_constructible_v<Kind, K &&> && !std::is_same_v<std::decay_t<K>, ChatAction>)
    ChatAction(K&& kind) : value(std::forward<K>(kind)) {}

    // The kind's position, 0 to 21.
    std::size_t kind_index() const { return value.index(); }

    // Two actions are equal only when they hold the same kind with equal fields.
    bool operator==(const ChatAction&) const = default;
};

// 22, the number of kinds; chat_action.cpp checks the number of JSON names against it.
inline constexpr std::size_t kChatActionKinds = std::variant_size_v<ChatAction::Kind>;

// The kind's name as written in JSON ("SendMessage", ...); empty past the last position.
std::string_view chat_action_kind_name(std::size_t index);

// Compact JSON of the action; never fails.
std::string write_chat_action_json(const ChatAction& action);
// Strict reading of a payload; the error carries the message and where reading stopped.
json_records::Result<ChatAction> read_chat_action_json(std::string_view bytes);
// The kind name and its fields in order, for diagnostics:
// ReorderChannel { id: "c_general", up: true }.
std::string chat_action_debug_text(const ChatAction& action);

// The user an action writes as: a message's author, a reaction's, read marker's or call entry's
// user. None for the workspace's structure and for kinds that name a message only.
std::optional<std::string_view> user_acted_as(const ChatAction& action);

// Why an action from a face of this copy (the window, the headless program, the automation
// interface) is refused when it writes as another user than the local one.
inline constexpr std::string_view kOnlyAsLocalUser = "actions can only be taken as the local user";

}  // namespace chat

// Describes ChatAction to json_records: its object form, its array form, and the kind names read
// in chat_action.cpp.
template <>
struct json_records::Form<chat::ChatAction> {
    using A = chat::ChatAction;
    // Variants are listed in the same order as ChatAction::Kind, and fields in the order the array
    // form is read, so reordering either changes what a payload means. Each kind's JSON name is
    // its struct name.
    static constexpr auto layout = json_records::external_union<A>(
        "ChatAction",
        json_records::variant<A::SendMessage>(
            "SendMessage", "SendMessage",
            json_records::field("channel", &A::SendMessage::channel),
            json_records::field("id", &A::SendMessage::id),
            json_records::field("author", &A::SendMessage::author),
            json_records::field("ts", &A::SendMessage::ts),
            json_records::field("text", &A::SendMessage::text),
            json_records::field("parent", &A::SendMessage::parent),
            json_records::field("attachment", &A::SendMessage::attachment),
            json_records::field("mentions", &A::SendMessage::mentions).with_default(),
            json_records::field("reference", &A::SendMessage::reference).with_default()),
        json_records::variant<A::EditMessage>(
            "EditMessage", "EditMessage",
            json_records::field("channel", &A::EditMessage::channel),
            json_records::field("id", &A::EditMessage::id),
            json_records::field("text", &A::EditMessage::text),
            json_records::field("ts", &A::EditMessage::ts)),
        json_records::variant<A::DeleteMessage>(
            "DeleteMessage", "DeleteMessage",
            json_records::field("channel", &A::DeleteMessage::channel),
            json_records::field("id", &A::DeleteMessage::id)),
        json_records::variant<A::AddReaction>(
            "AddReaction", "AddReaction",
            json_records::field("channel", &A::AddReaction::channel),
            json_records::field("msg", &A::AddReaction::msg),
            json_records::field("emoji", &A::AddReaction::emoji),
            json_records::field("user", &A::AddReaction::user)),
        json_records::variant<A::RemoveReaction>(
            "RemoveReaction", "RemoveReaction",
            json_records::field("channel", &A::RemoveReaction::channel),
            json_records::field("msg", &A::RemoveReaction::msg),
            json_records::field("emoji", &A::RemoveReaction::emoji),
            json_records::field("user", &A::RemoveReaction::user)),
        json_records::variant<A::PinMessage>(
            "PinMessage", "PinMessage",
            json_records::field("channel", &A::PinMessage::channel),
            json_records::field("msg", &A::PinMessage::msg),
            json_records::field("pinned", &A::PinMessage::pinned)),
        json_records::variant<A::CreateChannel>(
            "CreateChannel", "CreateChannel",
            json_records::field("workspace", &A::CreateChannel::workspace),
            json_records::field("category", &A::CreateChannel::category),
            json_records::field("id", &A::CreateChannel::id),
            json_records::field("name", &A::CreateChannel::name),
            json_records::field("kind", &A::CreateChannel::kind)),
        json_records::variant<A::CreateCategory>(
            "CreateCategory", "CreateCategory",
            json_records::field("workspace", &A::CreateCategory::workspace),
            json_records::field("id", &A::CreateCategory::id),
            json_records::field("name", &A::CreateCategory::name)),
        json_records::variant<A::RenameCategory>(
            "RenameCategory", "RenameCategory",
            json_records::field("id", &A::RenameCategory::id),
            json_records::field("name", &A::RenameCategory::name)),
        json_records::variant<A::DeleteCategory>(
            "DeleteCategory", "DeleteCategory",
            json_records::field("id", &A::DeleteCategory::id)),
        json_records::variant<A::SetCategoryCollapsed>(
            "SetCategoryCollapsed", "SetCategoryCollapsed",
            json_records::field("id", &A::SetCategoryCollapsed::id),
            json_records::field("collapsed", &A::SetCategoryCollapsed::collapsed)),
        json_records::variant<A::ReorderChannel>(
            "ReorderChannel", "ReorderChannel",
            json_records::field("id", &A::ReorderChannel::id),
            json_records::field("up", &A::ReorderChannel::up)),
        json_records::variant<A::RenameChannel>(
            "RenameChannel", "RenameChannel",
            json_records::field("id", &A::RenameChannel::id),
            json_records::field("name", &A::RenameChannel::name)),
        json_records::variant<A::DeleteChannel>(
            "DeleteChannel", "DeleteChannel",
            json_records::field("id", &A::DeleteChannel::id)),
        json_records::variant<A::ArchiveChannel>(
            "ArchiveChannel", "ArchiveChannel",
            json_records::field("id", &A::ArchiveChannel::id),
            json_records::field("archived", &A::ArchiveChannel::archived)),
        json_records::variant<A::MarkRead>(
            "MarkRead", "MarkRead",
            json_records::field("channel", &A::MarkRead::channel),
            json_records::field("user", &A::MarkRead::user),
            json_records::field("count", &A::MarkRead::count)),
        json_records::variant<A::SetAgentWork>(
            "SetAgentWork", "SetAgentWork",
            json_records::field("channel", &A::SetAgentWork::channel),
            json_records::field("msg", &A::SetAgentWork::msg),
            json_records::field("work", &A::SetAgentWork::work),
            json_records::field("say", &A::SetAgentWork::say).with_default()),
        json_records::variant<A::JoinCall>(
            "JoinCall", "JoinCall",
            json_records::field("channel", &A::JoinCall::channel),
            json_records::field("user", &A::JoinCall::user)),
        json_records::variant<A::LeaveCall>(
            "LeaveCall", "LeaveCall",
            json_records::field("channel", &A::LeaveCall::channel),
            json_records::field("user", &A::LeaveCall::user)),
        json_records::variant<A::SetCallState>(
            "SetCallState", "SetCallState",
            json_records::field("channel", &A::SetCallState::channel),
            json_records::field("user", &A::SetCallState::user),
            json_records::field("talking", &A::SetCallState::talking),
            json_records::field("muted", &A::SetCallState::muted),
            json_records::field("deafened", &A::SetCallState::deafened),
            json_records::field("audio_only", &A::SetCallState::audio_only)),
        json_records::variant<A::SetScreenShare>(
            "SetScreenShare", "SetScreenShare",
            json_records::field("channel", &A::SetScreenShare::channel),
            json_records::field("user", &A::SetScreenShare::user),
            json_records::field("sharing", &A::SetScreenShare::sharing)),
        json_records::variant<A::SetCallTicket>(
            "SetCallTicket", "SetCallTicket",
            json_records::field("channel", &A::SetCallTicket::channel),
            json_records::field("user", &A::SetCallTicket::user),
            json_records::field("ticket", &A::SetCallTicket::ticket)));
};
