/*
 * Turns a chat action into what the action framework shows and declares. chat_action_context
 * starts from base_action_context, which gives the application and a label made from the kind
 * name. It then replaces that label and adds a resource, both taken from the Describe visitor.
 * chat_action_spec builds on fixed_action_spec: it marks the spec as changing the document and,
 * for kinds set in kDestructiveMask, as destructive.
 */
#include "actions/context.h"

#include <cstdint>
#include <utility>

#include "actions/fixed_actions.h"
#include "actions/invariant.h"
#include "actions/registry.h"

namespace chat {
namespace {

using A = ChatAction;

// Kinds by position: bits 2 (DeleteMessage), 9 (DeleteCategory) and 13 (DeleteChannel).
constexpr std::uint32_t kDestructiveMask = 0x2204;
// Only kind indices 0 to 13 are looked up in the mask, so any index from 14 on is never
// destructive. This also keeps the shift below the width of the 32-bit mask.
constexpr std::size_t kMaskedKinds = 14;

constexpr std::string_view kMessage = "chat.message";
constexpr std::string_view kChannel = "chat.channel";
constexpr std::string_view kCategory = "chat.category";
constexpr std::string_view kCall = "chat.call";

// Holds views into the action's own fields and into string literals, so it must be copied into
// owned strings while the action is alive, as chat_action_context does at once.
struct Described {
    std::string_view label;
    std::string_view resource_kind;
    std::string_view resource_id;
};

// std::visit needs an overload for every alternative of the action, so a kind without one here
// fails to compile. Call kinds use the channel as their resource id, and reactions, pins and agent
// work point at the message they touch.
struct Describe {
    Described operator()(const A::SendMessage& a) const { return {"Send message", kMessage, a.id}; }
    Described operator()(const A::EditMessage& a) const { return {"Edit message", kMessage, a.id}; }
    Described operator()(const A::DeleteMessage& a) const {
        return {"Delete message", kMessage, a.id};
    }
    Described operator()(const A::AddReaction& a) const {
        return {"Add reaction", kMessage, a.msg};
    }
    Described operator()(const A::RemoveReaction& a) const {
        return {"Remove reaction", kMessage, a.msg};
    }
    Described operator()(const A::PinMessage& a) const {
        return {a.pinned ? "Pin message" : "Unpin message", kMessage, a.msg};
    }
    Described operator()(const A::CreateChannel& a) const {
        return {"Create channel", kChannel, a.id};
    }
    Described operator()(const A::CreateCategory& a) const {
        return {"Create category", kCategory, a.id};
    }
    Described operator()(const A::RenameCategory& a) const {
        return {"Rename category", kCategory, a.id};
    }
    Described operator()(const A::DeleteCategory& a) const {
        return {"Delete category", kCategory, a.id};
    }
    Described operator()(const A::SetCategoryCollapsed& a) const {
        return {a.collapsed ? "Collapse category" : "Expand category", kCategory, a.id};
    }
    Described operator()(const A::ReorderChannel& a) const {
        return {a.up ? "Move channel up" : "Move channel down", kChannel, a.id};
    }
    Described operator()(const A::RenameChannel& a) const {
        return {"Rename channel", kChannel, a.id};
    }
    Described operator()(const A::DeleteChannel& a) const {
        return {"Delete channel", kChannel, a.id};
    }
    Described operator()(const A::ArchiveChannel& a) const {
        return {a.archived ? "Archive channel" : "Unarchive channel", kChannel, a.id};
    }
    Described operator()(const A::MarkRead& a) const {
        return {"Mark channel read", kChannel, a.channel};
    }
    Described operator()(const A::SetAgentWork& a) const {
        return {"Update agent work", kMessage, a.msg};
    }
    Described operator()(const A::JoinCall& a) const { return {"Join call", kCall, a.channel}; }
    Described operator()(const A::LeaveCall& a) const { return {"Leave call", kCall, a.channel}; }
    Described operator()(const A::SetCallState& a) const {
        return {"Update call state", kCall, a.channel};
    }
    Described operator()(const A::SetScreenShare& a) const {
        return {a.sharing ? "Start presenting" : "Stop presenting", kCall, a.channel};
    }
    Described operator()(const A::SetCallTicket& a) const {
        return {"Update call connection", kCall, a.channel};
    }
};

}  // namespace

welm_actions::ActionContext chat_action_context(const ChatAction& action) {
    welm_actions::ActionContext context =
        base_action_context(kChatApplicationId, kChatApplicationName, action);
    // The visitor's label replaces the one base_action_context made from the kind name, so that
    // humanized name never reaches the caller.
    const Described d = std::visit(Describe{}, action.value);
    context.label = std::string(d.label);
    welm_actions::ActionContext::ResourceRef resource;
    // Reserves the exact size of kind, colon and id. For example, "chat.message" (12) + 1 + "m1"
    // (2) gives 15 bytes for "chat.message:m1".
    resource.address.reserve(d.resource_kind.size() + 1 + d.resource_id.size());
    resource.address.append(d.resource_kind).append(":").append(d.resource_id);
    resource.kind = std::string(d.resource_kind);
    // Every message shares the name "Message", while channels, categories and calls are named by
    // their id.
    resource.name =
        std::string(d.resource_kind == kMessage ? std::string_view("Message") : d.resource_id);
    context.resource = std::move(resource);
    return context;
}

welm_actions::ActionContext base_action_context(std::string_view app_id, std::string_view app_name,
                                                const ChatAction& action) {
    // The action's JSON value is always an object whose one member is named after the kind.
    welm_actions::ActionContext context;
    // chat_action_kind_name maps the index of the active alternative to its kind name, which
    // humanize_identifier turns into words.
    context.label =
        welm_actions::context::humanize_identifier(chat_action_kind_name(action.kind_index()));
    return fill_action_context(std::move(context), app_id, app_name);
}

welm_actions::ActionContext fill_action_context(welm_actions::ActionContext context,
                                                std::string_view app_id,
                                                std::string_view app_name) {
    context.application =
        welm_actions::ActionContext::Application{std::string(app_id), std::string(app_name)};
    return context;
}

bool is_destructive_kind(std::size_t kind_index) {
    // For example, kind 9 gives (0x2204 >> 9) & 1 = 0x11 & 1 = 1, so it is destructive. Kind 3
    // gives 0x440 & 1 = 0, so it is not.
    return kind_index < kMaskedKinds && ((kDestructiveMask >> kind_index) & 1U) != 0;
}

welm_actions::ActionSpec chat_action_spec(std::string_view action_id, std::string_view label,
                                          const ChatAction& action) {
    auto built = fixed_action_spec(action_id, label, kChatActionKind, action);
    // encoding_invariant_failed never returns, so value() below is reached only when the spec was
    // built.
    if (!built) encoding_invariant_failed("encode chat action", built.error());
    welm_actions::ActionSpec spec = std::move(built).value();
    // Every chat action spec, destructive or not, is marked as changing the document.
    spec.mutates_document = true;
    // destructive() is called on the moved spec, and its result is returned in place of the spec.
    if (is_destructive_kind(action.kind_index())) return std::move(spec).destructive();
    return spec;
}

// Pairs a resource address, such as one built by chat_action_context, with an action id. The
// resource string is moved in and the id is copied.
welm_actions::door::ActionAddress action_address(std::string resource, std::string_view action_id) {
    return welm_actions::door::ActionAddress{std::move(resource), std::string(action_id)};
}

}  // namespace chat
