/*
 * Builds the chat document's resource tree for the action framework: a list of root resources
 * (workspaces with their channels and categories, plus a People root), and the lookup of a single
 * address back to one resource. Addresses are "kind:id" strings built by address_of and split
 * again by id_after; resolve_resource dispatches on that kind prefix, re-reads the document and
 * rebuilds the same resource the tree would show, handing channel, thread and message addresses to
 * the page helpers. Each builder attaches fixed open and command actions plus parameterised specs
 * with their ids captured. mark_document_changes then flags Change-type actions as mutating the
 * document; it runs on each workspace root and on most single-resource lookups. The root listing
 * is limited by a workspace cap, one shared budget and a people cap.
 */
#include "actions/resources.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "actions/chat_operation.h"
#include "actions/command_table.h"
#include "actions/constructors.h"
#include "actions/context.h"
#include "actions/message_pages.h"
#include "actions/resource_actions.h"
#include "doc/readers.h"
#include "model/text.h"
#include "welm_ui/utf8.h"

namespace chat {

namespace {

using welm_actions::Resource;

// Cap on workspace roots, applied after the selected workspace has been moved behind the others.
constexpr std::size_t kMaxRootWorkspaces = 8;
// One budget shared across all workspaces, channels and categories. For example, a single
// workspace with 80 channels uses 1 for itself and 71 for channels, so none of its categories are
// listed.
constexpr std::size_t kRootBudget = 72;
// Cap on children of the People root: the first users in read order, counted apart from the
// budget.
constexpr std::size_t kMaxRootPeople = 23;
// Preview length in characters as first_chars counts them, not in bytes.
constexpr std::size_t kPreviewChars = 72;

// id_after reverses this. The id is not escaped, so any colons in it stay part of the id.
std::string address_of(std::string_view kind, std::string_view id) {
    std::string out;
    out.reserve(kind.size() + 1 + id.size());
    out.append(kind).append(":").append(id);
    return out;
}

// The rest of `address` after `kind` and a colon, or none.
std::optional<std::string_view> id_after(std::string_view address, std::string_view kind) {
    // The size test keeps the index kind.size() in range. It also rejects an address equal to the
    // kind, and any address where the kind is followed by something other than a colon. For
    // example, with kind "k", the address "k:42" yields "42", "kx:42" yields none, and "k:" yields
    // an empty id.
    if (address.size() <= kind.size() || !address.starts_with(kind) ||
        address[kind.size()] != ':') {
        return std::nullopt;
    }
    return address.substr(kind.size() + 1);
}

// The first `max_chars` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    // Steps forward by the sequence length reported at each position, so the cut lands where that
    // function says a sequence ends. A text shorter than the limit is returned whole.
    std::size_t at = 0;
    for (std::size_t n = 0; n < max_chars && at < text.size(); ++n) {
        at += welm_ui::utf8::sequence_length(text, at);
    }
    return text.substr(0, at);
}

// Linear scan. Used by lookups to drop records whose workspace no longer exists.
bool has_workspace(const std::vector<Workspace>& workspaces, std::string_view id) {
    return std::any_of(workspaces.begin(), workspaces.end(),
                       [&](const Workspace& w) { return w.id == id; });
}

// Reads every user on each call. When no user matches, the raw author id is used as the name.
std::string author_name(const Document& doc, const Message& message) {
    for (const Person& p : read_users(doc)) {
        if (p.id == message.author) return p.name;
    }
    return message.author;
}

// The text is trimmed before it is cut. Whitespace-only text falls back to the attachment's name,
// or to "Attachment" when there is none. For example, author "Ann" and text "  hi " give "Ann:
// hi".
std::string message_label(std::string_view author, const Message& message) {
    std::string_view preview = trim_white_space(message.text);
    if (preview.empty()) {
        preview = message.attachment ? std::string_view(attachment_name(*message.attachment))
                                     : std::string_view("Attachment");
    }
    preview = first_chars(preview, kPreviewChars);
    std::string label;
    label.reserve(author.size() + 2 + preview.size());
    label.append(author).append(": ").append(preview);
    return label;
}

// parent is passed through unchanged, so replies are revealed within their thread.
ChatOperation reveal(std::string_view workspace_id, std::string_view channel_id,
                     std::string_view message_id, const std::optional<std::string>& parent) {
    return ChatOperation::RevealMessage{std::string(workspace_id), std::string(channel_id),
                                        std::string(message_id), parent};
}

// count is the number of listed users, and mine tells whether local_user is one of them.
ReactionSummary summarize(const Reaction& reaction, std::string_view local_user) {
    return ReactionSummary{reaction.emoji, reaction.users.size(),
                           std::find(reaction.users.begin(), reaction.users.end(), local_user) !=
                               reaction.users.end()};
}

// The People root's address is the kind string itself, with no colon. That is why resolve_resource
// compares it whole.
Resource people_resource() {
    return new_resource(std::string(kPeopleResource), kPeopleResource, "People");
}

// Takes the resource by value, flags its document-changing actions and hands it back. Used for
// single-resource lookups.
Resource marked(Resource resource) {
    mark_document_changes(resource);
    return resource;
}

// The channels or categories of one workspace, by order (equal orders keep their places).
template <class Record>
std::vector<const Record*> in_workspace_by_order(const std::vector<Record>& records,
                                                 std::string_view workspace) {
    // These pointers point into `records`, so they stay valid only while that vector is unchanged.
    // In resource_roots the vectors outlive the loops that use them.
    std::vector<const Record*> out;
    for (const Record& r : records) {
        if (r.workspace == workspace) out.push_back(&r);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Record* a, const Record* b) { return a->order < b->order; });
    return out;
}

}  // namespace

// Only the Voice kind sets the voice flag. Every other kind builds a resource without a call
// child.
ChannelView ChannelView::of(const Channel& channel) {
    return ChannelView{channel.id, channel.name, channel.kind == ChannelKind::Voice,
                       channel.archived};
}

CategoryView CategoryView::of(const Category& category) {
    return CategoryView{category.id, category.name, category.collapsed};
}

// ---- builders ----

Resource workspace_resource(std::string_view workspace_id, std::string_view name) {
    // The blank test uses the trimmed name, but a name that is not blank is kept untrimmed as the
    // label.
    std::string label =
        trim_white_space(name).empty() ? std::string("Workspace") : std::string(name);
    return new_resource(address_of(kWorkspaceResource, workspace_id), kWorkspaceResource,
                        std::move(label))
        .with_action(chat_operation_spec("open", "Open workspace",
                                         ChatOperation::OpenWorkspace{std::string(workspace_id)}))
        .with_action(new_channel_spec(std::string(workspace_id)))
        .with_action(new_category_spec(std::string(workspace_id)));
}

// The name is trimmed, so " general " gives "# general". A blank name gives "# channel", and voice
// channels use a different marker in place of "#".
std::string channel_resource_label(const ChannelView& channel) {
    std::string_view name = trim_white_space(channel.name);
    if (name.empty()) name = "channel";
    std::string label(channel.is_voice ? "\U0001F50A" : "#");
    label.append(" ").append(name);
    return label;
}

Resource channel_resource(const ResourceContext& context, const Document& doc,
                          std::string_view workspace_id, const ChannelView& channel) {
    // Counts the channel's root messages from the document. The overload below takes that count
    // already computed.
    return channel_resource(context, doc, workspace_id, channel,
                            root_message_count(doc, channel.id));
}

Resource channel_resource(const ResourceContext& context, const Document& doc,
                          std::string_view workspace_id, const ChannelView& channel,
                          std::size_t roots) {
    const std::string& id = channel.id;
    // The archive command gets the current archived state so command_action_spec can pick the
    // matching action. Delete always passes false. mark-read carries the root count as an int64.
    Resource resource =
        new_resource(address_of(kChannelResource, id), kChannelResource,
                     channel_resource_label(channel))
            .with_action(
                chat_operation_spec("open", "Open conversation",
                                    ChatOperation::OpenChannel{std::string(workspace_id), id}))
            .with_action(post_message_spec(id, context.local_user, context.mention_candidates))
            .with_action(import_attachment_spec(id))
            .with_action(rename_channel_spec(id))
            .with_action(command_action_spec(Command::ArchiveChannel, {id, {}, channel.archived}))
            .with_action(chat_action_spec(
                "mark-read", "Mark as read",
                new_mark_read(id, context.local_user, static_cast<std::int64_t>(roots))))
            .with_action(command_action_spec(Command::DeleteChannel, {id, {}, false}));
    // The call child is rebuilt from the document each time a voice channel is built.
    if (channel.is_voice) {
        resource =
            std::move(resource).with_child(call_resource(context, doc, workspace_id, channel));
    }
    return resource;
}

Resource call_resource(const ResourceContext& context, const Document& doc,
                       std::string_view workspace_id, const ChannelView& channel) {
    const std::string& id = channel.id;
    const std::string& me = context.local_user;
    Resource resource = new_resource(address_of(kCallResource, id), kCallResource,
                                     "Call: " + channel_resource_label(channel))
                            .with_action(chat_operation_spec(
                                "open", "Open call conversation",
                                ChatOperation::OpenChannel{std::string(workspace_id), id}));

    // The local user is matched by id. Only the first matching participant is used.
    const std::vector<CallParticipant> participants = read_call_participants(doc, id);
    auto self = std::find_if(participants.begin(), participants.end(),
                             [&](const CallParticipant& p) { return p.user == me; });
    // Outside the call, the only actions are open and join.
    if (self == participants.end()) {
        return std::move(resource).with_action(
            chat_action_spec("join", "Join call", new_join_call(id, me)));
    }
    // Each toggle sends the full call state with one flag flipped, and its id and label name the
    // change. For example, muted=true, deafened=false gives "unmute" sending (false, false,
    // audio_only).
    const bool muted = self->muted;
    const bool deafened = self->deafened;
    const bool audio_only = self->audio_only;
    return std::move(resource)
        .with_action(chat_action_spec("leave", "Leave call", new_leave_call(id, me)))
        .with_action(chat_action_spec(muted ? "unmute" : "mute", muted ? "Unmute" : "Mute",
                                      new_set_call_state(id, me, !muted, deafened, audio_only)))
        .with_action(chat_action_spec(deafened ? "undeafen" : "deafen",
                                      deafened ? "Undeafen" : "Deafen",
                                      new_set_call_state(id, me, muted, !deafened, audio_only)))
        .with_action(chat_action_spec(audio_only ? "enable-camera" : "audio-only",
                                      audio_only ? "Enable camera" : "Audio only",
                                      new_set_call_state(id, me, muted, deafened, !audio_only)))
        .with_action(command_action_spec(Command::ShareScreen, {id, {}, self->sharing}));
}

// The category name is used as the label untrimmed, with no fallback for a blank name.
Resource category_resource(std::string_view workspace_id, const CategoryView& category) {
    const std::string& id = category.id;
    return new_resource(address_of(kCategoryResource, id), kCategoryResource, category.name)
        .with_action(chat_operation_spec(
            "open", "Open category", ChatOperation::OpenCategory{std::string(workspace_id), id}))
        .with_action(rename_category_spec(id))
        .with_action(command_action_spec(Command::CollapseCategory, {id, {}, category.collapsed}))
        .with_action(command_action_spec(Command::DeleteCategory, {id, {}, false}));
}

Resource person_resource(std::string_view user_id, std::string_view name) {
    return new_resource(address_of(kPersonResource, user_id), kPersonResource, std::string(name))
        .with_action(chat_operation_spec("open", "Open person",
                                         ChatOperation::OpenPerson{std::string(user_id)}));
}

// Looks up the author's display name in the document, then builds through the overload below.
Resource message_resource(const ResourceContext& context, const Document& doc,
                          const Channel& channel, const Message& message,
                          std::string_view workspace_id) {
    return message_resource(context, channel, message, workspace_id, author_name(doc, message));
}

Resource message_resource(const ResourceContext& context, const Channel& channel,
                          const Message& message, std::string_view workspace_id,
                          std::string_view author) {
    const std::string& channel_id = channel.id;
    const std::string& id = message.id;
    Resource resource =
        new_resource(address_of(kMessageResource, id), kMessageResource,
                     message_label(author, message))
            .with_action(chat_operation_spec("open", "Reveal message",
                                             reveal(workspace_id, channel_id, id, message.parent)))
            .with_action(edit_message_spec(channel_id, id))
            .with_action(add_reaction_spec(channel_id, id, context.local_user))
            .with_action(command_action_spec(Command::PinMessage, {id, channel_id, message.pinned}))
            .with_action(command_action_spec(Command::DeleteMessage, {id, channel_id, false}))
            .with_action(agent_work_spec(channel_id, id));

    // The view is built once and shared by every child's reveal and reaction actions.
    const ChannelView view = ChannelView::of(channel);
    // The attachment child comes first, then one child per reaction in stored order.
    if (message.attachment) {
        resource = std::move(resource).with_child(attachment_resource(
            workspace_id, view, id, message.parent, attachment_name(*message.attachment)));
    }
    for (const Reaction& reaction : message.reactions) {
        resource = std::move(resource).with_child(
            reaction_resource(context, workspace_id, view, id, message.parent,
                              summarize(reaction, context.local_user)));
    }
    return resource;
}

Resource attachment_resource(std::string_view workspace_id, const ChannelView& channel,
                             std::string_view message_id, const std::optional<std::string>& parent,
                             std::string_view label) {
    // The address uses the message id, so each message has at most one attachment address.
    return new_resource(address_of(kAttachmentResource, message_id), kAttachmentResource,
                        std::string(label))
        .with_action(chat_operation_spec("open-message", "Reveal shared message",
                                         reveal(workspace_id, channel.id, message_id, parent)));
}

Resource reaction_resource(const ResourceContext& context, std::string_view workspace_id,
                           const ChannelView& channel, std::string_view message_id,
                           const std::optional<std::string>& parent,
                           const ReactionSummary& reaction) {
    // The address is the message id, a colon, then the emoji. The label is the emoji, a separator
    // and the count.
    std::string address = address_of(kReactionResource, message_id);
    address.append(":").append(reaction.emoji);
    std::string label = reaction.emoji;
    label.append(" \u00B7 ").append(std::to_string(reaction.count));
    const std::string& me = context.local_user;
    // Only one of add and remove is offered, chosen by whether the local user already reacted.
    return new_resource(std::move(address), kReactionResource, std::move(label))
        .with_action(chat_operation_spec("open-message", "Reveal message",
                                         reveal(workspace_id, channel.id, message_id, parent)))
        .with_action(
            reaction.mine
                ? chat_action_spec("remove", "Remove my reaction",
                                   new_remove_reaction(channel.id, message_id, reaction.emoji, me))
                : chat_action_spec("add", "Add my reaction",
                                   new_add_reaction(channel.id, message_id, reaction.emoji, me)));
}

// Walks the whole subtree. It only ever sets the flag, for Change-type actions, and never clears
// it.
void mark_document_changes(Resource& resource) {
    for (welm_actions::ActionSpec& action : resource.actions) {
        if (action.operation_type == welm_actions::OperationType::Change) action.mutates_document = true;
    }
    for (Resource& child : resource.children) mark_document_changes(child);
}

// Scans every channel and its messages. On duplicate ids the first match in read order wins. The
// records are moved out of the freshly read vectors.
std::optional<std::pair<Channel, Message>> find_message_context(const Document& doc,
                                                                std::string_view message_id) {
    for (Channel& channel : read_channels(doc)) {
        for (Message& message : read_messages(doc, channel.id)) {
            if (message.id == message_id) {
                return std::pair<Channel, Message>(std::move(channel), std::move(message));
            }
        }
    }
    return std::nullopt;
}

// ---- the two requests ----

std::vector<Resource> resource_roots(ResourceContext context, const Document& doc) {
    // Each list is read once and reused by all builders below.
    const std::vector<Person> users = read_users(doc);
    const std::vector<Channel> channels = read_channels(doc);
    std::vector<Workspace> workspaces = read_workspaces(doc);

    // Mention candidates are rebuilt from the document's users. context is a copy, so the caller's
    // list is untouched.
    context.mention_candidates.clear();
    context.mention_candidates.reserve(users.size());
    for (const Person& p : users) context.mention_candidates.push_back({p.id, p.name, p.agent});

    // The other workspaces keep their order ahead of the selected one. If the selected one is
    // present, it ends up last.
    std::stable_partition(workspaces.begin(), workspaces.end(),
                          [&](const Workspace& w) { return w.id != context.selected_workspace; });
    if (workspaces.size() > kMaxRootWorkspaces) workspaces.resize(kMaxRootWorkspaces);

    // Each workspace, channel and category counts against one budget; calls do not.
    std::size_t budget = kRootBudget;
    std::vector<Resource> roots;
    std::vector<Category> categories = read_categories(doc);
    for (const Workspace& workspace : workspaces) {
        // Checked before the workspace is added, so once the budget is spent no further workspaces
        // appear.
        if (budget == 0) break;
        Resource resource = workspace_resource(workspace.id, workspace.name);
        --budget;

        for (const Channel* c : in_workspace_by_order(channels, workspace.id)) {
            if (budget == 0) break;
            resource = std::move(resource).with_child(
                channel_resource(context, doc, workspace.id, ChannelView::of(*c)));
            --budget;
        }

        for (const Category* c : in_workspace_by_order(categories, workspace.id)) {
            if (budget == 0) break;
            resource = std::move(resource).with_child(
                category_resource(workspace.id, CategoryView::of(*c)));
            --budget;
        }

        // Marking here also covers this workspace's channel, call and category children.
        mark_document_changes(resource);
        roots.push_back(std::move(resource));
    }

    // The People root and its children are neither budgeted nor marked.
    Resource people = people_resource();
    const std::size_t shown = std::min(users.size(), kMaxRootPeople);
    for (std::size_t i = 0; i < shown; ++i) {
        people = std::move(people).with_child(person_resource(users[i].id, users[i].name));
    }
    roots.push_back(std::move(people));
    return roots;
}

std::optional<Resource> resolve_resource(const ResourceContext& context, const Document& doc,
                                         std::string_view address) {
    // Exact match, checked before any prefix parsing.
    if (address == kPeopleResource) return people_resource();

    // Kinds are tried in this order. The first prefix that matches decides the outcome, so a
    // failed lookup returns none without trying later kinds.
    if (auto id = id_after(address, kWorkspaceResource)) {
        for (const Workspace& w : read_workspaces(doc)) {
            if (w.id == *id) return marked(workspace_resource(w.id, w.name));
        }
        return std::nullopt;
    }
    // After the prefix, channel and thread addresses carry a page request. Text that does not
    // parse as one yields none.
    if (auto rest = id_after(address, kChannelResource)) {
        const std::optional<PageRequest> request = parse_page_request(*rest);
        if (!request) return std::nullopt;
        return channel_page(context, doc, *request);
    }
    if (auto rest = id_after(address, kThreadResource)) {
        const std::optional<PageRequest> request = parse_page_request(*rest);
        if (!request) return std::nullopt;
        return thread_page(context, doc, *request);
    }
    // The category is rebuilt under the workspace recorded on it.
    if (auto id = id_after(address, kCategoryResource)) {
        for (const Category& c : read_categories(doc)) {
            if (c.id == *id) return marked(category_resource(c.workspace, CategoryView::of(c)));
        }
        return std::nullopt;
    }
    // Unlike the other lookups, person resources are returned unmarked.
    if (auto id = id_after(address, kPersonResource)) {
        for (const Person& p : read_users(doc)) {
            if (p.id == *id) return person_resource(p.id, p.name);
        }
        return std::nullopt;
    }
    // Only voice channels resolve as calls. A text channel's id yields none.
    if (auto id = id_after(address, kCallResource)) {
        for (const Channel& c : read_channels(doc)) {
            if (c.id == *id && c.kind == ChannelKind::Voice) {
                return marked(call_resource(context, doc, c.workspace, ChannelView::of(c)));
            }
        }
        return std::nullopt;
    }
    // A message without an attachment, or whose channel's workspace is gone, yields none.
    if (auto id = id_after(address, kAttachmentResource)) {
        auto found = find_message_context(doc, *id);
        if (!found || !found->second.attachment) return std::nullopt;
        const auto& [channel, message] = *found;
        if (!has_workspace(read_workspaces(doc), channel.workspace)) return std::nullopt;
        return marked(attachment_resource(channel.workspace, ChannelView::of(channel), message.id,
                                          message.parent, attachment_name(*message.attachment)));
    }
    // rest must be a message id followed by a colon, and everything after that colon is the emoji.
    // For example, "m7:ok" matches message "m7" with emoji "ok". The first message in read order
    // whose reactions include that emoji wins.
    if (auto rest = id_after(address, kReactionResource)) {
        for (const Channel& channel : read_channels(doc)) {
            for (const Message& message : read_messages(doc, channel.id)) {
                const std::string_view r = *rest;
                if (r.size() <= message.id.size() || !r.starts_with(message.id) ||
                    r[message.id.size()] != ':') {
                    continue;
                }
                const std::string_view emoji = r.substr(message.id.size() + 1);
                for (const Reaction& reaction : message.reactions) {
                    if (reaction.emoji != emoji) continue;
                    // A missing workspace ends the lookup with none rather than continuing the
                    // search.
                    if (!has_workspace(read_workspaces(doc), channel.workspace)) {
                        return std::nullopt;
                    }
                    return marked(reaction_resource(
                        context, channel.workspace, ChannelView::of(channel), message.id,
                        message.parent, summarize(reaction, context.local_user)));
                }
            }
        }
        return std::nullopt;
    }
    // Message addresses go to message_with_details.
    if (auto id = id_after(address, kMessageResource)) {
        return message_with_details(context, doc, *id);
    }
    // An address with no known kind prefix resolves to nothing.
    return std::nullopt;
}

}  // namespace chat
