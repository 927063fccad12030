/*
 * Checks a chat action against the document before it is applied and returns, as text, the first
 * reason it cannot be. action_refusal hands the action's variant to the Check visitor, whose
 * overload for that alternative runs its lookups in a fixed order. The records an action names
 * must exist: channels, categories and workspaces are found under their root maps, messages
 * through the message index. Ids the action would create must be well formed and not yet taken.
 * Most alternatives only check that their target exists.
 */
#include "actions/refusals.h"

#include <string_view>

#include "doc/access.h"
#include "doc/message_index.h"
#include "doc/messages.h"

namespace chat {
namespace {

using A = ChatAction;
using Refusal = std::optional<std::string>;

std::optional<ObjHandle> record(const Document& doc, std::string_view root_key,
                                std::string_view id) {
    // None when the root collection is missing as well as when the id is absent from it.
    const auto collection = get_map(doc, Document::root_handle(), root_key);
    if (!collection) return std::nullopt;
    return get_map(doc, *collection, id);
}

Refusal no_channel(const Document& doc, std::string_view channel) {
    if (record(doc, "channels", channel)) return std::nullopt;
    return "no channel " + std::string(channel);
}

Refusal no_message(const Document& doc, std::string_view channel, std::string_view id) {
    // The channel is checked first, so a message in a missing channel is refused for the channel,
    // not the message.
    if (auto missing = no_channel(doc, channel)) return missing;
    if (message_index::find(doc, channel, id)) return std::nullopt;
    return "no message " + std::string(id) + " in channel " + std::string(channel);
}

Refusal no_category(const Document& doc, std::string_view id) {
    if (record(doc, "categories", id)) return std::nullopt;
    return "no category " + std::string(id);
}

Refusal no_workspace(const Document& doc, std::string_view id) {
    if (record(doc, "workspaces", id)) return std::nullopt;
    return "no workspace " + std::string(id);
}

// An id a new record is created under: 1 to `max` bytes of letters, digits, '-' and '_'.
Refusal bad_id(std::string_view what, std::string_view id, std::size_t max) {
    // Tests run in order: empty, too long, then bad characters. Only the first failure is
    // reported.
    if (id.empty()) return std::string(what) + " id is empty";
    if (id.size() > max) {
        return std::string(what) + " id is longer than " + std::to_string(max) + " bytes";
    }
    if (has_invalid_id_char(id)) {
        return std::string(what) + " id \"" + std::string(id) +
               "\" may hold only letters, digits, - and _";
    }
    return std::nullopt;
}

// Ids of channels and categories; message ids use kMaxMessageIdBytes instead.
constexpr std::size_t kMaxRecordIdBytes = 128;

struct Check {
    const Document& doc;

    Refusal operator()(const A::SendMessage& a) const {
        if (auto missing = no_channel(doc, a.channel)) return missing;
        if (auto bad = bad_id("message", a.id, kMaxMessageIdBytes)) return bad;
        // The lookup is given no channel, so a message id already in the index elsewhere is taken
        // as well.
        if (message_index::contains(doc, a.id)) {
            return "message id " + a.id + " is already taken";
        }
        // A parent not found in this channel is not refused here. Only a found parent that is
        // itself a reply is refused, which keeps threads one level deep.
        if (a.parent && !a.parent->empty()) {
            if (const auto root = message_index::find(doc, a.channel, *a.parent)) {
                if (!get_str_view(doc, *root, "parent").empty()) {
                    return "message " + *a.parent + " is a reply: a thread hangs from its first message";
                }
            }
        }
        const std::optional<std::string_view> parent =
            a.parent ? std::optional<std::string_view>(*a.parent) : std::nullopt;
        // The general validation runs last, so the more specific reasons above are reported first.
        if (!validate_send_message(doc, a.channel, a.id, a.text.size(), parent, a.attachment)) {
            return std::string("the message is not valid: its text or its attachment is refused");
        }
        return std::nullopt;
    }
    Refusal operator()(const A::EditMessage& a) const { return no_message(doc, a.channel, a.id); }
    Refusal operator()(const A::DeleteMessage& a) const { return no_message(doc, a.channel, a.id); }
    Refusal operator()(const A::AddReaction& a) const { return no_message(doc, a.channel, a.msg); }
    Refusal operator()(const A::RemoveReaction& a) const {
        return no_message(doc, a.channel, a.msg);
    }
    Refusal operator()(const A::PinMessage& a) const { return no_message(doc, a.channel, a.msg); }
    Refusal operator()(const A::SetAgentWork& a) const { return no_message(doc, a.channel, a.msg); }
    Refusal operator()(const A::CreateChannel& a) const {
        if (auto bad = bad_id("channel", a.id, kMaxRecordIdBytes)) return bad;
        if (auto missing = no_workspace(doc, a.workspace)) return missing;
        // An empty category means the channel goes in none, so no category lookup is made.
        if (!a.category.empty()) {
            if (auto missing = no_category(doc, a.category)) return missing;
        }
        // The id is checked for being taken only after it is known to be well formed and the
        // workspace exists.
        if (record(doc, "channels", a.id)) return "channel id " + a.id + " is already taken";
        return std::nullopt;
    }
    Refusal operator()(const A::CreateCategory& a) const {
        if (auto bad = bad_id("category", a.id, kMaxRecordIdBytes)) return bad;
        if (auto missing = no_workspace(doc, a.workspace)) return missing;
        if (record(doc, "categories", a.id)) return "category id " + a.id + " is already taken";
        return std::nullopt;
    }
    Refusal operator()(const A::RenameCategory& a) const { return no_category(doc, a.id); }
    Refusal operator()(const A::DeleteCategory& a) const { return no_category(doc, a.id); }
    Refusal operator()(const A::SetCategoryCollapsed& a) const { return no_category(doc, a.id); }
    Refusal operator()(const A::ReorderChannel& a) const { return no_channel(doc, a.id); }
    Refusal operator()(const A::RenameChannel& a) const { return no_channel(doc, a.id); }
    Refusal operator()(const A::DeleteChannel& a) const { return no_channel(doc, a.id); }
    Refusal operator()(const A::ArchiveChannel& a) const { return no_channel(doc, a.id); }
    Refusal operator()(const A::MarkRead& a) const { return no_channel(doc, a.channel); }
    Refusal operator()(const A::JoinCall& a) const { return no_channel(doc, a.channel); }
    Refusal operator()(const A::LeaveCall& a) const { return no_channel(doc, a.channel); }
    Refusal operator()(const A::SetCallState& a) const { return no_channel(doc, a.channel); }
    Refusal operator()(const A::SetScreenShare& a) const { return no_channel(doc, a.channel); }
    Refusal operator()(const A::SetCallTicket& a) const { return no_channel(doc, a.channel); }
};

}  // namespace

std::optional<std::string> action_refusal(const ChatAction& action,
                                          const automerge_doc::Document& doc) {
    // std::visit needs an overload of Check for every alternative of action.value, so an action
    // kind without one does not compile.
    return std::visit(Check{doc}, action.value);
}

}  // namespace chat
