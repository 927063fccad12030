// The resources the chat offers to the action framework: workspaces with their channels and
// categories, calls, people, messages with their attachments and reactions, each with the chat
// actions and operations that make sense for it. Built fresh from the document for every
// request; nothing refers back to the document afterwards.
//
// Addresses: "chat.people", and "{kind}:{id}" for the kinds "chat.workspace", "chat.channel",
// "chat.category", "chat.person", "chat.call" (a voice channel's id), "chat.message",
// "chat.attachment" (the carrying message's id) and "chat.reaction" (message id, ":", emoji).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/mentions.h"
#include "doc/access.h"
#include "model/records.h"
#include "welm_actions/resource.h"

namespace chat {

inline constexpr std::string_view kPeopleResource = "chat.people";
inline constexpr std::string_view kWorkspaceResource = "chat.workspace";
inline constexpr std::string_view kChannelResource = "chat.channel";
inline constexpr std::string_view kCategoryResource = "chat.category";
inline constexpr std::string_view kPersonResource = "chat.person";
inline constexpr std::string_view kCallResource = "chat.call";
inline constexpr std::string_view kMessageResource = "chat.message";
inline constexpr std::string_view kAttachmentResource = "chat.attachment";
inline constexpr std::string_view kReactionResource = "chat.reaction";

// What the builders need of the application, copied at the start of a request.
struct ResourceContext {
    std::string local_user;          // the local user's id
    std::string selected_workspace;  // the workspace open in the window
    std::vector<MentionCandidate> mention_candidates;
};

// The part of a channel the channel and call builders use.
struct ChannelView {
    std::string id;
    std::string name;
    bool is_voice = false;
    bool archived = false;

    static ChannelView of(const Channel& channel);
};

// The part of a category the category builder uses.
struct CategoryView {
    std::string id;
    std::string name;
    bool collapsed = false;

    static CategoryView of(const Category& category);
};

// One reaction of a message: its emoji, how many users chose it, whether the local user did.
struct ReactionSummary {
    std::string emoji;
    std::uint64_t count = 0;
    bool mine = false;
};

// Up to 8 workspaces (the selected one last, so it is the first left out) with their channels
// and categories, within a shared budget of 72 resources, then the people resource with up to
// 23 persons. Post actions offer every user of the document as a mention candidate.
std::vector<welm_actions::Resource> resource_roots(ResourceContext context, const Document& doc);

// The resource at `address`, or none when the address is malformed or names nothing.
std::optional<welm_actions::Resource> resolve_resource(const ResourceContext& context,
                                                       const Document& doc,
                                                       std::string_view address);

// ---- builders ----

welm_actions::Resource workspace_resource(std::string_view workspace_id, std::string_view name);
// With its call as the one child when it is a voice channel.
welm_actions::Resource channel_resource(const ResourceContext& context, const Document& doc,
                                        std::string_view workspace_id, const ChannelView& channel);
// The same with the channel's root message count (root_message_count) known.
welm_actions::Resource channel_resource(const ResourceContext& context, const Document& doc,
                                        std::string_view workspace_id, const ChannelView& channel,
                                        std::size_t roots);
// Join, or leave and the local user's call flags when the local user is in the call.
welm_actions::Resource call_resource(const ResourceContext& context, const Document& doc,
                                     std::string_view workspace_id, const ChannelView& channel);
welm_actions::Resource category_resource(std::string_view workspace_id,
                                         const CategoryView& category);
welm_actions::Resource person_resource(std::string_view user_id, std::string_view name);
// With the attachment, then one resource per reaction, as children.
welm_actions::Resource message_resource(const ResourceContext& context, const Document& doc,
                                        const Channel& channel, const Message& message,
                                        std::string_view workspace_id);
// The same with the author's shown name given (for pages of many messages).
welm_actions::Resource message_resource(const ResourceContext& context, const Channel& channel,
                                        const Message& message, std::string_view workspace_id,
                                        std::string_view author);
welm_actions::Resource attachment_resource(std::string_view workspace_id,
                                           const ChannelView& channel, std::string_view message_id,
                                           const std::optional<std::string>& parent,
                                           std::string_view label);
welm_actions::Resource reaction_resource(const ResourceContext& context,
                                         std::string_view workspace_id, const ChannelView& channel,
                                         std::string_view message_id,
                                         const std::optional<std::string>& parent,
                                         const ReactionSummary& reaction);

// "# name" or "🔊 name" with the trimmed name, "channel" when that is empty.
std::string channel_resource_label(const ChannelView& channel);

// Marks every action of operation type 0 in the tree as changing the document.
void mark_document_changes(welm_actions::Resource& resource);

// The first message with this id, channel by channel, with its channel.
std::optional<std::pair<Channel, Message>> find_message_context(const Document& doc,
                                                                std::string_view message_id);

}  // namespace chat
