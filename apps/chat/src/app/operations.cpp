/*
 * Runs the chat operations that come in as encoded actions and answers each: false when the action
 * is not a chat operation or is a Change, an error text on refusal, true when done. Attachment
 * import and screen sharing act only on Effect operations, and they are checked first. The
 * navigation operations run only as View operations. They first check that their target is still
 * in the view or document, then move `app.selection` to it. Most navigation clears the previous
 * conversation's thread, reveal, highlight and scroll through forget_conversation_view. The
 * exceptions are voice channels, revealing a message and opening a person, which set those fields
 * themselves.
 */
#include "app/operations.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "actions/chat_operation.h"
#include "app/chat_app.h"
#include "app/commands.h"
#include "app/right_panel.h"
#include "app/view_model.h"
#include "attachments/workers.h"
#include "directories/data_dirs.h"
#include "doc/readers.h"
#include "welm_actions/resource.h"

namespace chat {

namespace {

using Op = ChatOperation;

ChatOperationAnswer fail(std::string_view text) {
    return welm::unexpected(std::string(text));
}

// Ids are matched within a workspace, so a channel is found only under both its id and its
// workspace.
const Channel* find_channel(const ChatState& app, std::string_view workspace, std::string_view id) {
    auto it = std::find_if(app.view.channels.begin(), app.view.channels.end(), [&](const Channel& c) {
        return c.id == id && c.workspace == workspace;
    });
    return it == app.view.channels.end() ? nullptr : &*it;
}

// The selection moves to a new place: nothing of the previous conversation's view carries over.
void forget_conversation_view(ChatState& app) {
    app.selection.inbox_mode = false;
    close_thread(app);
    app.selection.reveal_message.reset();
    app.selection.reveal_pending = false;
    app.selection.highlighted_person.reset();
    app.selection.stick_to_bottom = true;
    app.selection.scroll_offset = 0.0;
    app.selection.list_content_height = 0.0;
}

// The user wrote the message, is mentioned in it, or reacted to it.
bool involves(const Message& m, std::string_view user) {
    if (m.author == user) return true;
    if (std::any_of(m.mentions.begin(), m.mentions.end(),
                    [&](const Mention& x) { return x.user == user; }))
        return true;
    return std::any_of(m.reactions.begin(), m.reactions.end(), [&](const Reaction& r) {
        return std::find(r.users.begin(), r.users.end(), user) != r.users.end();
    });
}

ChatOperationAnswer run_import_attachment(ChatState& app, const Op::ImportAttachment& op,
                                          std::uint8_t type) {
    if (type != welm_actions::OperationType::Effect)
        return fail("attachment import requires an Effect operation");
    if (op.path.empty()) return fail("attachment path is empty");
    // Only the channel id is matched here, in any workspace, unlike find_channel.
    const bool known = std::any_of(app.view.channels.begin(), app.view.channels.end(),
                                   [&](const Channel& c) { return c.id == op.channel; });
    if (!known) return fail("conversation no longer exists");
    // An outside caller names the file: only the attachment directory's files may leave. What
    // can be told at once is answered at once; the worker checks again as it reads.
    if (auto refused = attachment_import_refusal(op.path, attachment_root_dir())) {
        return fail("cannot attach " + op.path + ": " + *refused);
    }
    // The write permission's answer is passed to the worker with the local user and the directory
    // the file must lie in.
    const bool started =
        start_attachment_import(app.attachments, app.identity.permissions.check(welm_ui::AccessRequest::Write),
                                app.identity.local_user.id, op.channel, op.path, attachment_root_dir());
    if (!started) return fail("attachment import was not accepted");
    return true;
}

ChatOperationAnswer run_share_screen(ChatState& app, const Op::ShareScreen& op, std::uint8_t type,
                                     automerge_doc::Document& doc) {
    if (type != welm_actions::OperationType::Effect) return fail("screen sharing requires an Effect operation");
    // Only the channel whose call is active can start or stop a share.
    if (!app.call.call_view.call_active || app.call.call_view.call_channel != op.channel) {
        return fail("not in the call of " + op.channel);
    }
    // Only starting a share asks for write permission; stopping never does.
    if (op.share && !check_write_permission(app.identity)) return fail("writing to the chat is not allowed");
    if (!set_screen_share(app, doc, op.share)) return fail("the screen could not be shared");
    return true;
}

ChatOperationAnswer run_open_workspace(ChatState& app, const Op::OpenWorkspace& op) {
    const bool known = std::any_of(app.view.workspaces.begin(), app.view.workspaces.end(),
                                   [&](const Workspace& w) { return w.id == op.workspace; });
    if (!known) return fail("workspace no longer exists");
    // Both the shown and the context workspace follow, and the channel is cleared with the old
    // conversation's view.
    app.selection.selected_workspace = op.workspace;
    app.selection.context_workspace = op.workspace;
    app.selection.selected_channel.clear();  // the next refresh picks one
    forget_conversation_view(app);
    return true;
}

ChatOperationAnswer run_open_channel(ChatState& app, const Op::OpenChannel& op) {
    const Channel* channel = find_channel(app, op.workspace, op.channel);
    if (channel == nullptr) return fail("conversation no longer exists");
    app.selection.selected_workspace = op.workspace;
    app.selection.context_workspace = op.workspace;
    if (channel->kind == ChannelKind::Voice) {
        // As from the sidebar, a voice channel is joined, not read; the join writes to the
        // document, which the next frame's sync does.
        app.selection.inbox_mode = false;
        // The thread, reveal and scroll are kept; the shown channel is dropped only when it is
        // missing or in another workspace.
        app.selection.pending_voice_join = op.channel;
        const Channel* shown = lookup_channel(app.view, app.selection.selected_channel);
        if (shown == nullptr || shown->workspace != op.workspace) app.selection.selected_channel.clear();  // the next refresh picks one
        return true;
    }
    app.selection.selected_channel = op.channel;
    forget_conversation_view(app);
    return true;
}

ChatOperationAnswer run_open_category(ChatState& app, const Op::OpenCategory& op) {
    const bool known = std::any_of(
        app.view.categories.begin(), app.view.categories.end(),
        [&](const Category& c) { return c.id == op.category && c.workspace == op.workspace; });
    if (!known) return fail("category no longer exists");
    // The first text channel of the category by order, archived ones included; the earlier one
    // in list order on a tie.
    const Channel* first = nullptr;
    for (const Channel& c : app.view.channels) {
        if (c.workspace != op.workspace || c.category != op.category || c.kind != ChannelKind::Text)
            continue;
        // The strict comparison keeps the earlier channel when orders are equal. With no text
        // channel the selection ends up empty.
        if (first == nullptr || c.order < first->order) first = &c;
    }
    app.selection.selected_workspace = op.workspace;
    app.selection.context_workspace = op.workspace;
    app.selection.selected_channel = first != nullptr ? first->id : std::string();
    forget_conversation_view(app);
    return true;
}

ChatOperationAnswer run_reveal_message(ChatState& app, const Op::RevealMessage& op,
                                       const automerge_doc::Document& doc) {
    if (find_channel(app, op.workspace, op.channel) == nullptr)
        return fail("conversation no longer exists");
    // Read from the document, since the channel may not be the one whose messages the view holds.
    const std::vector<Message> messages = read_messages(doc, op.channel);
    const bool known = std::any_of(messages.begin(), messages.end(),
                                   [&](const Message& m) { return m.id == op.message; });
    if (!known) return fail("message no longer exists");
    app.selection.selected_workspace = op.workspace;
    app.selection.context_workspace = op.workspace;
    app.selection.selected_channel = op.channel;
    app.selection.inbox_mode = false;
    if (op.parent) {
        open_thread_in_panel(app, *op.parent);  // the thread panel shows the parent
    } else {
        close_thread(app);
    }
    app.selection.reveal_message = op.message;
    app.selection.reveal_pending = true;
    app.selection.highlighted_person.reset();
    // Not sticking to the bottom and zeroing the content height let the reveal choose the scroll
    // instead of the previous conversation's layout.
    app.selection.list_content_height = 0.0;
    app.selection.stick_to_bottom = false;
    app.selection.thread_composer_focused = op.parent.has_value();
    // scroll_offset stays: the next frame centres the revealed message.
    return true;
}

ChatOperationAnswer run_open_person(ChatState& app, const Op::OpenPerson& op,
                                    const automerge_doc::Document& doc) {
    // The person is looked up in the document, so people outside the current context can still be
    // opened.
    const std::vector<Person> users = read_users(doc);
    const bool known =
        std::any_of(users.begin(), users.end(), [&](const Person& p) { return p.id == op.user; });
    if (!known) return fail("person no longer exists");
    const bool in_context = std::any_of(app.view.people.begin(), app.view.people.end(),
                                        [&](const Person& p) { return p.id == op.user; });
    if (!in_context) {
        // Move to the first conversation the person took part in; stay put when there is none.
        for (const Channel& c : app.view.channels) {
            const std::vector<Message> messages = read_messages(doc, c.id);
            if (std::any_of(messages.begin(), messages.end(),
                            [&](const Message& m) { return involves(m, op.user); })) {
                app.selection.selected_workspace = c.workspace;
                app.selection.selected_channel = c.id;
                break;
            }
        }
    }
    app.selection.inbox_mode = false;
    close_thread(app);
    app.selection.reveal_message.reset();
    app.selection.highlighted_person = op.user;
    app.layout.right_panel.override_open = true;  // the people panel shows the person highlighted
    return true;
}

}  // namespace

ChatOperationAnswer ChatApp::handle_chat_operation(const welm_actions::EncodedAction& operation,
                                                   std::uint8_t operation_type,
                                                   automerge_doc::Document& doc) {
    DecodedChatOperation decoded = decode_chat_operation(operation.kind, operation.payload);
    // Not a chat operation: false, so the action is left unanswered here.
    if (std::holds_alternative<NotChatOperation>(decoded)) return false;
    if (auto* error = std::get_if<ChatOperationDecodeError>(&decoded)) return fail(error->text);
    const ChatOperation& op = std::get<ChatOperation>(decoded);

    // These two check their own operation type, so they come before the navigation type checks.
    if (const auto* import = std::get_if<Op::ImportAttachment>(&op.value))
        return run_import_attachment(*this, *import, operation_type);
    if (const auto* share = std::get_if<Op::ShareScreen>(&op.value))
        return run_share_screen(*this, *share, operation_type, doc);

    // Navigation never answers a Change operation, and an Effect one is refused with a reason.
    if (operation_type == welm_actions::OperationType::Change) return false;
    if (operation_type == welm_actions::OperationType::Effect)
        return fail("Chat navigation requires a View operation");

    return std::visit(
        [&](const auto& kind) -> ChatOperationAnswer {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, Op::OpenWorkspace>)
                return run_open_workspace(*this, kind);
            else if constexpr (std::is_same_v<K, Op::OpenChannel>)
                return run_open_channel(*this, kind);
            else if constexpr (std::is_same_v<K, Op::OpenCategory>)
                return run_open_category(*this, kind);
            else if constexpr (std::is_same_v<K, Op::RevealMessage>)
                return run_reveal_message(*this, kind, doc);
            else if constexpr (std::is_same_v<K, Op::OpenPerson>)
                return run_open_person(*this, kind, doc);
            else
                return false;  // ImportAttachment and ShareScreen, answered above
        },
        op.value);
}

}  // namespace chat
