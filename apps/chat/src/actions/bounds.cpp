/*
 * Checks every text an action carries against its size bound before anything is written.
 * oversized_action_text visits the action with a fresh Bounds, whose overload for that kind calls
 * the three-argument check once per text field in a fixed order. The first failure is kept and
 * later checks do nothing, so the answer names the earliest field over its bound. Helpers shared
 * by kinds with the same fields, reactions and call entries, keep those kinds checked in one
 * order.
 */
#include "actions/bounds.h"

#include <string_view>
#include <type_traits>
#include <variant>

#include "doc/messages.h"

namespace chat {
namespace {

using A = ChatAction;

constexpr std::size_t kId = kMaxActionIdBytes;
constexpr std::size_t kName = kMaxActionNameBytes;
constexpr std::size_t kText = kMaxMessageTextBytes;

// Visits the texts of one action and keeps the first that is over its bound.
struct Bounds {
    // Empty until the first text over its limit; once set it is never replaced.
    std::optional<std::string> found;

    // The bound is inclusive: with limit 128, a 128-byte value passes, while a 129-byte "id" sets
    // found to "id exceeds 128 bytes".
    void operator()(std::string_view field, std::string_view value, std::size_t limit) {
        if (found || value.size() <= limit) return;
        found = std::string(field) + " exceeds " + std::to_string(limit) + " bytes";
    }
    // An absent optional text is never over its bound.
    void optional(std::string_view field, const std::optional<std::string>& value,
                  std::size_t limit) {
        if (value) (*this)(field, *value, limit);
    }

    // The message id uses kMaxMessageIdBytes, not kId like the other ids. Channel is checked
    // first, so a send with both channel and text too long reports the channel.
    void operator()(const A::SendMessage& a) {
        (*this)("channel", a.channel, kId);
        (*this)("id", a.id, kMaxMessageIdBytes);
        (*this)("author", a.author, kId);
        (*this)("text", a.text, kText);
        optional("parent", a.parent, kId);
        // Name and blob are read through attachment_name and attachment_blob, and are checked only
        // when an attachment is present.
        if (a.attachment) {
            (*this)("attachment.name", attachment_name(*a.attachment), kMaxAttachmentNameBytes);
            (*this)("attachment.blob", attachment_blob(*a.attachment), kMaxBlobIdBytes);
        }
        // Every mention is checked; with several too long, only the first in list order is
        // reported.
        for (const Mention& m : a.mentions) (*this)("mentions.user", m.user, kId);
        if (a.reference) {
            (*this)("reference.kind", a.reference->kind, kName);
            (*this)("reference.id", a.reference->id, kName);
            (*this)("reference.label", a.reference->label, kName);
        }
    }
    void operator()(const A::EditMessage& a) {
        (*this)("channel", a.channel, kId);
        (*this)("id", a.id, kId);
        (*this)("text", a.text, kText);
    }
    void operator()(const A::DeleteMessage& a) {
        (*this)("channel", a.channel, kId);
        (*this)("id", a.id, kId);
    }
    void reaction(std::string_view channel, std::string_view msg, std::string_view emoji,
                  std::string_view user) {
        (*this)("channel", channel, kId);
        (*this)("msg", msg, kId);
        (*this)("emoji", emoji, kMaxEmojiBytes);
        (*this)("user", user, kId);
    }
    void operator()(const A::AddReaction& a) { reaction(a.channel, a.msg, a.emoji, a.user); }
    void operator()(const A::RemoveReaction& a) { reaction(a.channel, a.msg, a.emoji, a.user); }
    void operator()(const A::PinMessage& a) {
        (*this)("channel", a.channel, kId);
        (*this)("msg", a.msg, kId);
    }
    void operator()(const A::CreateChannel& a) {
        (*this)("workspace", a.workspace, kId);
        (*this)("category", a.category, kId);
        (*this)("id", a.id, kId);
        (*this)("name", a.name, kName);
    }
    void operator()(const A::CreateCategory& a) {
        (*this)("workspace", a.workspace, kId);
        (*this)("id", a.id, kId);
        (*this)("name", a.name, kName);
    }
    void operator()(const A::RenameCategory& a) {
        (*this)("id", a.id, kId);
        (*this)("name", a.name, kName);
    }
    void operator()(const A::DeleteCategory& a) { (*this)("id", a.id, kId); }
    void operator()(const A::SetCategoryCollapsed& a) { (*this)("id", a.id, kId); }
    void operator()(const A::ReorderChannel& a) { (*this)("id", a.id, kId); }
    void operator()(const A::RenameChannel& a) {
        (*this)("id", a.id, kId);
        (*this)("name", a.name, kName);
    }
    void operator()(const A::DeleteChannel& a) { (*this)("id", a.id, kId); }
    void operator()(const A::ArchiveChannel& a) { (*this)("id", a.id, kId); }
    void operator()(const A::MarkRead& a) {
        (*this)("channel", a.channel, kId);
        (*this)("user", a.user, kId);
    }
    void operator()(const A::SetAgentWork& a) {
        (*this)("channel", a.channel, kId);
        (*this)("msg", a.msg, kId);
        // Only Waiting, Doing and Done carry texts checked here; any other state adds nothing.
        std::visit(
            [this](const auto& state) {
                using S = std::decay_t<decltype(state)>;
                if constexpr (std::is_same_v<S, AgentWorkState::Waiting>) {
                    (*this)("work.state.app", state.app, kName);
                } else if constexpr (std::is_same_v<S, AgentWorkState::Doing>) {
                    (*this)("work.state.did", state.did, kText);
                    (*this)("work.state.about", state.about, kText);
                } else if constexpr (std::is_same_v<S, AgentWorkState::Done>) {
                    (*this)("work.state.did", state.did, kText);
                }
            },
            a.work.state.value);
        if (a.work.reasoning) (*this)("work.reasoning.why", a.work.reasoning->why, kText);
        // Each trace step contributes three texts; the outcome adds a fourth only when it is
        // Refused.
        for (const AgentStep& step : a.work.trace) {
            (*this)("work.trace.id", step.id, kId);
            (*this)("work.trace.resource", step.resource, kName);
            (*this)("work.trace.label", step.label, kName);
            if (const auto* refused = std::get_if<AgentStepOutcome::Refused>(&step.outcome.value)) {
                (*this)("work.trace.outcome.why", refused->why, kText);
            }
        }
        optional("say", a.say, kText);
    }
    // One order for the five call kinds, channel then user; SetCallTicket adds its ticket after
    // them.
    void call(std::string_view channel, std::string_view user) {
        (*this)("channel", channel, kId);
        (*this)("user", user, kId);
    }
    void operator()(const A::JoinCall& a) { call(a.channel, a.user); }
    void operator()(const A::LeaveCall& a) { call(a.channel, a.user); }
    void operator()(const A::SetCallState& a) { call(a.channel, a.user); }
    void operator()(const A::SetScreenShare& a) { call(a.channel, a.user); }
    void operator()(const A::SetCallTicket& a) {
        call(a.channel, a.user);
        (*this)("ticket", a.ticket, kMaxTicketBytes);
    }
};

}  // namespace

// Bounds starts empty on each call, so nothing carries over between actions; found is moved out
// since bounds ends here.
std::optional<std::string> oversized_action_text(const ChatAction& action) {
    Bounds bounds;
    std::visit(bounds, action.value);
    return std::move(bounds.found);
}

}  // namespace chat
