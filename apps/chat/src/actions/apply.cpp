/*
 * Turns one ChatAction into a write on the document. apply_chat_action runs three refusals in a
 * fixed order, and each one answers a refused ActionError. The first is the text bounds from
 * oversized_action_text, the second is the emoji test for an added reaction, and the third is
 * action_refusal, the only one that reads the document. Only when all three pass does it visit the
 * action's variant with Apply, whose overloads hand one kind's fields to that kind's writer.
 * Writer results are dropped, so once the refusals pass the caller gets success whether or not the
 * document changed.
 */
#include "actions/apply.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "actions/bounds.h"
#include "actions/refusals.h"
#include "doc/agent_work.h"
#include "doc/calls.h"
#include "doc/messages.h"
#include "doc/structure.h"
#include "model/emoji.h"

namespace chat {
namespace {

using A = ChatAction;

// Writers report internal invariants themselves; apply consults none of their results.
struct Apply {
    // Borrowed for the single visit in apply_chat_action; Apply owns nothing and must not outlive
    // the document it was built with.
    Document& doc;

    void operator()(const A::SendMessage& a) const {
        // validate_send_message takes the parent as a view; the view points into a.parent, which
        // lives until this operator returns.
        const std::optional<std::string_view> parent =
            a.parent ? std::optional<std::string_view>(*a.parent) : std::nullopt;
        // A send the validator rejects writes nothing, yet apply_chat_action still answers success
        // for it, since this operator returns void.
        if (!validate_send_message(doc, a.channel, a.id, a.text.size(), parent, a.attachment))
            return;
        // The message is filled field by field from the action; any Message member not assigned
        // here keeps its default.
        Message message;
        message.author = a.author;
        message.ts = a.ts;
        message.text = a.text;
        message.parent = a.parent;
        message.attachment = a.attachment;
        message.mentions = a.mentions;
        message.reference = a.reference;
        (void)insert_message(doc, a.channel, a.id, message);
    }
    void operator()(const A::EditMessage& a) const {
        (void)edit_message_text(doc, a.channel, a.id, a.text, a.ts);
    }
    void operator()(const A::DeleteMessage& a) const { delete_message(doc, a.channel, a.id); }
    void operator()(const A::AddReaction& a) const {
        (void)add_reaction(doc, a.channel, a.msg, a.emoji, a.user);
    }
    void operator()(const A::RemoveReaction& a) const {
        remove_reaction(doc, a.channel, a.msg, a.emoji, a.user);
    }
    void operator()(const A::PinMessage& a) const { set_pinned(doc, a.channel, a.msg, a.pinned); }
    void operator()(const A::CreateChannel& a) const {
        (void)create_channel(doc, a.id, a.workspace, a.category, a.name, a.kind);
    }
    void operator()(const A::CreateCategory& a) const {
        (void)create_category(doc, a.id, a.workspace, a.name);
    }
    void operator()(const A::RenameCategory& a) const { rename_category(doc, a.id, a.name); }
    void operator()(const A::DeleteCategory& a) const { delete_category(doc, a.id); }
    void operator()(const A::SetCategoryCollapsed& a) const {
        set_category_collapsed(doc, a.id, a.collapsed);
    }
    void operator()(const A::ReorderChannel& a) const { reorder_channel(doc, a.id, a.up); }
    void operator()(const A::RenameChannel& a) const { rename_channel(doc, a.id, a.name); }
    void operator()(const A::DeleteChannel& a) const { delete_channel(doc, a.id); }
    void operator()(const A::ArchiveChannel& a) const { set_archived(doc, a.id, a.archived); }
    void operator()(const A::MarkRead& a) const {
        (void)mark_read(doc, a.channel, a.user, a.count);
    }
    void operator()(const A::SetAgentWork& a) const {
        (void)set_agent_work(doc, a.channel, a.msg, a.work, a.say);
    }
    void operator()(const A::JoinCall& a) const { (void)join_call(doc, a.channel, a.user); }
    void operator()(const A::LeaveCall& a) const { leave_call(doc, a.channel, a.user); }
    // CallState is brace-initialized by position, so the four flags must stay in the order of
    // CallState's members.
    void operator()(const A::SetCallState& a) const {
        (void)set_call_state(doc, a.channel, a.user,
                             CallState{a.talking, a.muted, a.deafened, a.audio_only});
    }
    void operator()(const A::SetScreenShare& a) const {
        (void)set_screen_share(doc, a.channel, a.user, a.sharing);
    }
    void operator()(const A::SetCallTicket& a) const {
        (void)set_call_ticket(doc, a.channel, a.user, a.ticket);
    }
};

}  // namespace

welm_actions::Result<void> apply_chat_action(const ChatAction& action,
                                             automerge_doc::Document& doc) {
    // Before anything is written, so a refused action leaves no pending op behind.
    if (std::optional<std::string> oversized = oversized_action_text(action)) {
        return welm::unexpected(welm_actions::ActionError::refused(std::move(*oversized)));
    }
    // Only AddReaction is tested here; RemoveReaction reaches the document with whatever emoji
    // text it carries, within kMaxEmojiBytes.
    if (const auto* add = std::get_if<A::AddReaction>(&action.value); add != nullptr && !is_emoji(add->emoji)) {
        return welm::unexpected(welm_actions::ActionError::refused("reaction is not an emoji"));
    }
    // Runs after the two checks that need no document, so an oversized or non-emoji action is
    // refused with those reasons even when the document would refuse it too.
    if (std::optional<std::string> refusal = action_refusal(action, doc)) {
        return welm::unexpected(welm_actions::ActionError::refused(std::move(*refusal)));
    }
    // std::visit needs an Apply overload for every kind in ChatAction::Kind; adding a kind without
    // one does not compile.
    std::visit(Apply{doc}, action.value);
    return {};
}

}  // namespace chat
