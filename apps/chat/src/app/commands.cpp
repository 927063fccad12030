/*
 * Turns the window's commands into chat actions and window changes. Clicks go through
 * run_ui_command, which clears reveal, highlight and context menu, runs the target's CommandRunner
 * overload and refreshes the view model. Menu commands go through run_command, which checks write
 * permission, reads the target's toggle state, dispatches the table's action and then
 * run_window_side. Calls can nest: a runner overload can call run_command, and run_window_side can
 * call run_ui_command. run_command itself does not refresh, so its callers do.
 */
#include "app/commands.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "actions/constructors.h"
#include "actions/dispatch.h"
#include "app/call_membership.h"
#include "app/composer.h"
#include "app/delete_confirm.h"
#include "app/media_pump.h"
#include "app/panel_animator.h"
#include "app/right_panel.h"
#include "app/sync.h"
#include "app/view_model.h"
#include "attachments/workers.h"
#include "audio/tones.h"
#include "directories/data_dirs.h"
#include "media/screen_share.h"
#include "model/ids.h"
#include "welm_ui/context.h"

namespace chat {

namespace {

// Default names of what the window creates; each new channel or category opens in the rename
// field.
constexpr std::string_view kNewChannelName = "new-channel";
constexpr std::string_view kNewVoiceChannelName = "New Voice";
constexpr std::string_view kStartedCallChannelName = "Voice";
constexpr std::string_view kNewCategoryName = "New Category";
constexpr std::string_view kLoadingAttachments = "Loading attachments\u2026";
constexpr std::string_view kPickerExhausted = "Attachment picker unavailable: request counter exhausted";

void dispatch(ChatState& app, automerge_doc::Document& doc, const ChatAction& action) {
    dispatch_chat_action(app.framework.action_host, doc, action);
}

// Back to the newest message of the conversation, with no thread open.
void reset_conversation_view(ChatState& app) {
    close_thread(app);
    app.selection.stick_to_bottom = true;
    // An offset of 0 together with stick_to_bottom is the newest end of the list, as JumpToLatest
    // also sets it.
    app.selection.scroll_offset = 0.0;
    app.selection.list_content_height = 0.0;
}

// Creates a channel and opens the rename field on it (also when the creation was refused, so
// the user sees the field they asked for).
void create_channel_and_rename(ChatState& app, automerge_doc::Document& doc, std::string_view workspace,
                               std::string_view category, std::string_view name, ChannelKind kind) {
    // The id is made here, not inside the action, so that the rename that follows can name the
    // same channel.
    const std::string id = new_channel_id();
    dispatch(app, doc, new_create_channel(workspace, category, id, name, kind));
    start_rename(app, MenuSubject{MenuSubject::Kind::Channel, id});
}

void create_category_and_rename(ChatState& app, automerge_doc::Document& doc, std::string_view workspace) {
    const std::string id = new_category_id();
    dispatch(app, doc, new_create_category(workspace, id, kNewCategoryName));
    start_rename(app, MenuSubject{MenuSubject::Kind::Category, id});
}

void run_command(ChatState& app, Command command, std::string_view id, automerge_doc::Document& doc);

void toggle_reaction(ChatState& app, automerge_doc::Document& doc, std::string_view msg, std::string_view emoji) {
    dispatch(app, doc, reaction_toggle_action(app, msg, emoji));
    refresh_view_model(app, doc);
}

// Closes the other popups, then allows one listing at a time; while a request is pending it only
// reopens the popover. A request number is the counter's value before it is advanced, and at the
// maximum the picker refuses with a status message, so the counter never wraps.
void open_attachment_picker(ChatState& app) {
    app.popups.context_menu.reset();
    app.popups.emoji_picker_open = false;
    app.selection.emoji_target.reset();
    app.selection.history_message.reset();
    if (app.attachments.picker_request) {
        app.attachments.attachment_status = std::string(kLoadingAttachments);
        app.attachments.attachment_popover_open = true;
        return;
    }
    if (app.attachments.picker_counter == std::numeric_limits<std::uint64_t>::max()) {
        app.attachments.attachment_status = std::string(kPickerExhausted);
        return;
    }
    const std::uint64_t request = app.attachments.picker_counter;
    // Without a worker no result would ever end the listing: leave everything as it was.
    if (!start_listing_worker(app.attachments.listing_results_tx, attachment_root_dir(), request)) return;
    // Recorded only once the worker has started; for example, a counter of 7 makes request 7
    // pending and leaves the counter at 8.
    app.attachments.picker_request = request;
    app.attachments.picker_counter = request + 1;
    app.attachments.attachment_status = std::string(kLoadingAttachments);
    app.attachments.picker_entries.clear();
    app.attachments.attachment_popover_open = true;
}

void start_call(ChatState& app, automerge_doc::Document& doc) {
    // Starting again while in a call only toggles the expanded view.
    if (app.call.call_view.call_active) {
        app.call.call_view.expanded = !app.call.call_view.expanded;
        app.layout.relayout_requested = true;
        return;
    }
    std::optional<std::string> channel;
    // Joins the first voice channel in sorted order; when there is none, it creates a voice
    // channel with no category in the selected workspace.
    for (const Channel* candidate : sorted_channel_refs(app)) {
        if (candidate->kind == ChannelKind::Voice) {
            channel = candidate->id;
            break;
        }
    }
    if (!channel) {
        channel = new_channel_id();
        dispatch(app, doc,
                 new_create_channel(app.selection.selected_workspace, "", *channel, kStartedCallChannelName, ChannelKind::Voice));
    }
    join_voice_channel(app, *channel, doc);
}

// Outside a call this does nothing. Turning sharing on needs write permission and a started share,
// and a failed start leaves sharing off and publishes nothing. Turning it off needs no permission.
void share_screen(ChatState& app, automerge_doc::Document& doc) {
    if (!app.call.call_view.call_active) return;
    if (app.call.call_view.sharing_screen) {
        app.call.call_view.sharing_screen = false;
        stop_screen_share(app.media);
    } else {
        if (!check_write_permission(app.identity)) return;
        if (!start_screen_share(app)) return;
        app.call.call_view.sharing_screen = true;
    }
    // In both directions the new state is published to the document and a relayout is requested.
    publish_screen_share(app, doc);
    app.layout.relayout_requested = true;
}

void leave_call(ChatState& app, automerge_doc::Document& doc) {
    if (!app.call.call_view.call_active) return;
    // The leave action reads the call channel and the local id before close_call_view runs.
    dispatch(app, doc, new_leave_call(app.call.call_view.call_channel, app.identity.local_user.id));
    app.media.media_transport->unpublish_kind(MediaKind::Microphone);
    close_call_view(app.call.call_view);
    play_leave_tone(app.media.gstreamer_ready);
    app.layout.relayout_requested = true;
}

void delete_channel_now(ChatState& app, automerge_doc::Document& doc, const std::string& channel) {
    dispatch(app, doc, new_delete_channel(channel));
    // Clears the selection when it named the deleted channel.
    if (app.selection.selected_channel == channel) app.selection.selected_channel.clear();
}

// Closes only one thing per call: the first that is open of the delete question, attachment
// popover, emoji picker, edit history, narrow left panel and compact right panel. With both the
// emoji picker and the history open, one dismiss closes only the picker.
void dismiss(ChatState& app) {
    if (app.popups.delete_confirmation) {
        // A click on the card itself (not on a button) leaves the question open.
        if (!app.popups.delete_confirmation->card.contains(app.popups.pointer_position)) app.popups.delete_confirmation.reset();
    } else if (app.attachments.attachment_popover_open) {
        app.attachments.attachment_popover_open = false;
    } else if (app.popups.emoji_picker_open) {
        app.popups.emoji_picker_open = false;
        app.selection.emoji_target.reset();
    } else if (app.selection.history_message) {
        app.selection.history_message.reset();
    } else if (app.layout.narrow && panel_target(app.layout.left_panel, app.layout.narrow)) {
        app.layout.left_panel.override_open = false;
    } else if (app.layout.compact && panel_target(app.layout.right_panel, app.layout.compact)) {
        app.layout.right_panel.override_open = false;
    }
}

// One overload per target kind: adding a kind without its command does not compile.
struct CommandRunner {
    ChatState& app;
    automerge_doc::Document& doc;

    // Reads the permissions at each call, since draw_with_context can replace them between frames.
    bool may_write() const { return check_write_permission(app.identity); }

    void operator()(const UiTarget::Inbox&) const {
        app.selection.inbox_mode = true;
        close_thread(app);
    }
    // Leaves inbox mode; the conversation and channel are reset only when the context workspace
    // differs from the selected one.
    void operator()(const UiTarget::CurrentContext&) const {
        app.selection.inbox_mode = false;
        if (app.selection.selected_workspace == app.selection.context_workspace) return;
        app.selection.selected_workspace = app.selection.context_workspace;
        reset_conversation_view(app);
        app.selection.selected_channel.clear();
    }
    // A voice channel is joined instead of opened. An id not found in the view model is still
    // selected, and the workspaces then stay as they were.
    void operator()(const UiTarget::Channel& t) const {
        const Channel* channel = lookup_channel(app.view, t.id);
        if (channel != nullptr && channel->kind == ChannelKind::Voice) {
            join_voice_channel(app, t.id, doc);
            return;
        }
        if (channel != nullptr) {
            app.selection.selected_workspace = channel->workspace;
            app.selection.context_workspace = channel->workspace;
        }
        app.selection.selected_channel = t.id;
        reset_conversation_view(app);
        // On narrow windows the left panel closes once a channel is chosen.
        if (app.layout.narrow) app.layout.left_panel.override_open = false;
        mark_current_channel_read(app, doc);
    }
    void operator()(const UiTarget::VoiceChannel& t) const { join_voice_channel(app, t.id, doc); }
    void operator()(const UiTarget::CategoryToggle& t) const {
        // Routed through run_command so it gets the same write check and toggle state as the menu
        // item.
        run_command(app, Command::CollapseCategory, t.id, doc);
    }
    void operator()(const UiTarget::AddChannel& t) const {
        if (may_write()) create_channel_and_rename(app, doc, t.workspace, t.category, kNewChannelName, ChannelKind::Text);
    }
    void operator()(const UiTarget::AddCategory& t) const {
        if (may_write()) create_category_and_rename(app, doc, t.workspace);
    }
    void operator()(const UiTarget::FocusRename&) const { sync_input_focus(app); }
    void operator()(const UiTarget::FocusEdit&) const { sync_input_focus(app); }
    void operator()(const UiTarget::Reaction& t) const {
        if (may_write()) toggle_reaction(app, doc, t.msg, t.emoji);
    }
    void operator()(const UiTarget::AddReaction& t) const {
        app.popups.emoji_picker_open = true;
        app.selection.emoji_target = t.msg;
        app.popups.emoji_anchor = t.anchor;
    }
    void operator()(const UiTarget::OpenThread& t) const {
        // Choosing the thread that is already open closes it; any other thread opens with its
        // composer focused.
        if (app.selection.open_thread == t.msg) {
            close_thread(app);
            return;
        }
        open_thread_in_panel(app, t.msg);
        app.selection.thread_composer_focused = true;
    }
    void operator()(const UiTarget::EditHistory& t) const {
        app.selection.history_message = t.msg;
        app.popups.history_anchor = t.anchor;
    }
    void operator()(const UiTarget::MessageMenu&) const {}
    void operator()(const UiTarget::CallDragHandle&) const {}
    void operator()(const UiTarget::EditSave&) const { save_message_edit(app, doc); }
    void operator()(const UiTarget::EditCancel&) const { cancel_message_edit(app); }
    void operator()(const UiTarget::EmojiChoice& t) const {
        // The target is taken and cleared first. No target or an empty one inserts the emoji into
        // the composer without a permission check; otherwise it toggles a reaction, which needs
        // write permission. Either way the picker closes.
        const std::optional<std::string> target = std::exchange(app.selection.emoji_target, std::nullopt);
        if (!target || target->empty()) {
            insert_at_composer_cursor(app, doc, t.emoji);
        } else if (may_write()) {
            toggle_reaction(app, doc, *target, t.emoji);
        }
        app.popups.emoji_picker_open = false;
    }
    void operator()(const UiTarget::FocusMain&) const {
        app.selection.thread_composer_focused = false;
        sync_input_focus(app);
    }
    void operator()(const UiTarget::FocusThread&) const {
        app.selection.thread_composer_focused = true;
        sync_input_focus(app);
    }
    void operator()(const UiTarget::Send&) const { send_composer_message(app, doc); }
    void operator()(const UiTarget::JumpToLatest&) const {
        app.selection.scroll_offset = 0.0;
        app.selection.stick_to_bottom = true;
    }
    void operator()(const UiTarget::ComposerEmoji& t) const {
        if (!may_write()) return;
        app.popups.emoji_picker_open = true;
        // With no target, the EmojiChoice that follows goes to the composer.
        app.selection.emoji_target.reset();
        app.popups.emoji_anchor = t.anchor;
    }
    void operator()(const UiTarget::Attach&) const {
        if (may_write()) open_attachment_picker(app);
    }
    void operator()(const UiTarget::AttachPick& t) const {
        (void)start_attachment_import(app.attachments, check_write_permission(app.identity), app.identity.local_user.id, app.selection.selected_channel,
                                      t.path);
    }
    void operator()(const UiTarget::StartCall&) const {
        if (may_write()) start_call(app, doc);
    }
    void operator()(const UiTarget::CloseThread&) const { close_thread(app); }
    void operator()(const UiTarget::CallParticipantsToggle&) const {
        app.call.call_view.participants_shown = !app.call.call_view.participants_shown;
    }
    void operator()(const UiTarget::CallMute&) const {
        if (!may_write()) return;
        CallView& view = app.call.call_view;
        // Unmuting also undeafens, and deafening below also mutes, so deafened is only ever set
        // together with muted.
        view.muted = !view.muted;
        if (!view.muted) view.deafened = false;
        publish_call_state(app, doc);
    }
    void operator()(const UiTarget::CallDeafen&) const {
        if (!may_write()) return;
        CallView& view = app.call.call_view;
        view.deafened = !view.deafened;
        if (view.deafened) view.muted = true;
        publish_call_state(app, doc);
    }
    void operator()(const UiTarget::CallAudioOnly&) const {
        if (!may_write()) return;
        app.call.call_view.camera_off = !app.call.call_view.camera_off;
        publish_call_state(app, doc);
    }
    void operator()(const UiTarget::CallShareScreen&) const { share_screen(app, doc); }
    void operator()(const UiTarget::CallExpand&) const {
        app.layout.relayout_requested = true;
        app.call.call_view.expanded = !app.call.call_view.expanded;
    }
    void operator()(const UiTarget::CallLeave&) const { leave_call(app, doc); }
    void operator()(const UiTarget::ToggleLeftFlap&) const { toggle_panel_animator(app.layout.left_panel, app.layout.narrow); }
    void operator()(const UiTarget::ToggleRightFlap&) const { toggle_panel_animator(app.layout.right_panel, app.layout.compact); }
    void operator()(const UiTarget::Dismiss&) const { dismiss(app); }
    void operator()(const UiTarget::DeleteAnswer& t) const {
        // The question is taken in every case, so a No also closes it; deleting needs a Yes, a
        // pending channel and write permission.
        const std::optional<std::string> channel = take_delete_confirmation(app.popups);
        if (t.confirm && channel && may_write()) delete_channel_now(app, doc, *channel);
    }
};

// The table's target for a command about `id`, with the toggle state read from the app.
CommandTarget command_target(const ChatState& app, Command command, std::string_view id) {
    // The third field is the toggle's current state (archived, collapsed or pinned); items missing
    // from the view count as off. Message targets also carry the selected channel.
    switch (command_spec(command).subject) {
        case CommandSubject::Channel: {
            const Channel* channel = lookup_channel(app.view, id);
            return {id, {}, channel != nullptr && channel->archived};
        }
        case CommandSubject::Category: {
            const Category* category = lookup_category(app.view, id);
            return {id, {}, category != nullptr && category->collapsed};
        }
        case CommandSubject::Message: {
            const Message* message = lookup_message(app, id);
            return {id, app.selection.selected_channel, message != nullptr && message->pinned};
        }
        case CommandSubject::Workspace:
        case CommandSubject::Call:
            break;
    }
    return {id, {}, false};
}

// What a command does in the window besides its chat action, or instead of one; `target` holds
// the state from before the command.
void run_window_side(ChatState& app, Command command, const CommandTarget& target, automerge_doc::Document& doc) {
    const std::string_view id = target.id;
    switch (command) {
        case Command::RenameChannel:
            start_rename(app, MenuSubject{MenuSubject::Kind::Channel, std::string(id)});
            break;
        case Command::RenameCategory:
            start_rename(app, MenuSubject{MenuSubject::Kind::Category, std::string(id)});
            break;
        case Command::DeleteChannel:
            if (app.selection.selected_channel == id) app.selection.selected_channel.clear();
            break;
        case Command::ArchiveChannel:
            // Since target.on is the state from before, archiving deselects the channel and
            // unarchiving leaves the selection alone.
            if (!target.on && app.selection.selected_channel == id) app.selection.selected_channel.clear();
            break;
        // Here the id is the category that receives the new channel.
        case Command::NewTextChannel:
            create_channel_and_rename(app, doc, app.selection.selected_workspace, id, kNewChannelName, ChannelKind::Text);
            break;
        case Command::NewVoiceChannel:
            create_channel_and_rename(app, doc, app.selection.selected_workspace, id, kNewVoiceChannelName, ChannelKind::Voice);
            break;
        // Here the id is the workspace.
        case Command::NewCategory:
            create_category_and_rename(app, doc, id);
            break;
        case Command::EditMessage:
            start_message_edit(app, id);
            break;
        case Command::AddReaction:
            // The picker opens where the item was chosen.
            run_ui_command(app, UiTarget::AddReaction{std::string(id), app.popups.pointer_position}, doc);
            break;
        case Command::ReplyInThread:
            // Opens the thread and its composer, also when the thread is the open one (the thread
            // target alone would close it then).
            close_thread(app);
            run_ui_command(app, UiTarget::OpenThread{std::string(id)}, doc);
            break;
        case Command::ShareScreen:
            share_screen(app, doc);
            break;
        // These need nothing besides their chat action.
        case Command::MoveChannelUp:
        case Command::MoveChannelDown:
        case Command::CollapseCategory:
        case Command::DeleteCategory:
        case Command::PinMessage:
        case Command::DeleteMessage:
            break;
    }
}

// Runs a command about `id`: its chat action, then its share in the window.
void run_command(ChatState& app, Command command, std::string_view id, automerge_doc::Document& doc) {
    // A command that needs writing stops here, with no effect, when writing is denied.
    if (command_spec(command).needs_write && !check_write_permission(app.identity)) return;
    // Copies: the ids may live in app state that the command changes.
    const std::string subject_id(id);
    const std::string channel = app.selection.selected_channel;
    CommandTarget target = command_target(app, command, subject_id);
    // Only targets that have a channel (messages) get the copy taken above, so the target holds no
    // view into app state.
    if (!target.channel.empty()) target.channel = channel;
    // A channel that holds messages goes only once the user says so.
    if (command == Command::DeleteChannel && ask_before_channel_delete(app, doc, subject_id)) return;
    // Commands with no action in the table go straight to the window side.
    if (const std::optional<ChatAction> action = command_action(command, target)) dispatch(app, doc, *action);
    run_window_side(app, command, target, doc);
}

}  // namespace

bool check_write_permission(const Identity& identity) { return identity.permissions.check(welm_ui::AccessRequest::Write); }

void run_ui_command(ChatState& app, UiTarget target, automerge_doc::Document& doc) {
    // The reveal, the highlighted person and the context menu are cleared before every target, and
    // the view model is refreshed after it.
    app.selection.reveal_message.reset();
    app.selection.reveal_pending = false;
    app.selection.highlighted_person.reset();
    app.popups.context_menu.reset();
    // std::visit calls the CommandRunner overload for whichever alternative the target holds.
    std::visit(CommandRunner{app, doc}, target.value);
    refresh_view_model(app, doc);
}

bool set_screen_share(ChatState& app, automerge_doc::Document& doc, bool share) {
    // Toggles only in a call and only when the state differs. The result says whether the wanted
    // state now holds; for example, asking to share outside a call changes nothing and returns
    // false.
    if (app.call.call_view.call_active && app.call.call_view.sharing_screen != share) {
        share_screen(app, doc);
        refresh_view_model(app, doc);
    }
    return app.call.call_view.call_active && app.call.call_view.sharing_screen == share;
}

// Maps menu kinds one-to-one; Workspace breaks out of the switch to the return that follows it.
CommandSubject command_subject(MenuSubject::Kind kind) {
    switch (kind) {
        case MenuSubject::Kind::Channel:
            return CommandSubject::Channel;
        case MenuSubject::Kind::Category:
            return CommandSubject::Category;
        case MenuSubject::Kind::Message:
            return CommandSubject::Message;
        case MenuSubject::Kind::Workspace:
            break;
    }
    return CommandSubject::Workspace;
}

void run_context_menu_command(ChatState& app, const MenuSubject& menu_subject, Command command,
                              automerge_doc::Document& doc) {
    // A copy: the subject may live in app state that the command changes.
    const MenuSubject subject = menu_subject;
    // A command whose subject does not match the menu's kind is skipped, but the view model is
    // still refreshed.
    if (command_spec(command).subject == command_subject(subject.kind)) run_command(app, command, subject.id, doc);
    refresh_view_model(app, doc);
}

void run_channel_menu_command(ChatState& app, std::string_view channel, Command command,
                              automerge_doc::Document& doc) {
    run_context_menu_command(app, MenuSubject{MenuSubject::Kind::Channel, std::string(channel)}, command, doc);
}

}  // namespace chat
