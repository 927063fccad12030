/*
 * Runs once per frame: sync_frame takes the host's leave request, a queued voice join, a restored
 * realtime session and its screen pick, then seeds the document and writes the local user. It also
 * runs the one-time migrations, saves drafts, reads replication status and polls the attachment
 * listing and import channels. It then rebuilds the view model, repairs a selection that no longer
 * exists, marks the channel read and runs call media. A SyncedView taken before the steps is
 * compared with one taken after; that comparison and the document heads decide whether
 * visible_revision is bumped so the window redraws.
 */
#include "app/sync.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "actions/constructors.h"
#include "actions/dispatch.h"
#include "app/call_membership.h"
#include "app/continuity.h"
#include "app/doc_warnings.h"
#include "app/media_pump.h"
#include "app/right_panel.h"
#include "app/sync_status.h"
#include "app/view_model.h"
#include "doc/readers.h"
#include "doc/repair.h"
#include "doc/seed.h"
#include "doc/structure.h"
#include "model/clock.h"
#include "model/ids.h"

namespace chat {

namespace {

// Leaves the call without a tone: the document is told, the media kinds are no longer
// published and the call view closes.
void leave_call_quietly(ChatState& app, automerge_doc::Document& doc) {
    // The leave is dispatched while the call view still names the channel; the view is closed
    // last.
    dispatch_chat_action(app.framework.action_host, doc, new_leave_call(app.call.call_view.call_channel, app.identity.local_user.id));
    // Every kind in kMediaKinds is unpublished, not only the kinds that were published.
    for (const MediaKind kind : kMediaKinds) app.media.media_transport->unpublish_kind(kind);
    close_call_view(app.call.call_view);
}

// What the window draws that sync's steps change outside the document.
struct SyncedView {
    std::string workspace;
    std::string channel;
    std::optional<std::string> thread;
    bool thread_focused = false;
    std::optional<std::string> attachment_status;
    // Only the entry count and whether a request or an import is pending are kept, so new entries
    // of the same count are not noticed here.
    std::size_t picker_entries = 0;
    bool picking = false;
    bool importing = false;
    double scroll_offset = 0.0;
    std::string call_channel;
    bool call_active = false;
    bool muted = false;
    bool deafened = false;
    bool camera_off = false;
    bool sharing = false;
    bool session_live = false;
    std::optional<std::string> media_status;

    // Defaulted equality compares every field, so a change to any of them between the two
    // snapshots counts as visible.
    bool operator==(const SyncedView&) const = default;
};

// Aggregate initialisation is positional: the values follow SyncedView's field order, so a field
// added to the struct needs its value added here at the same place.
SyncedView synced_view(const ChatState& app) {
    return SyncedView{app.selection.selected_workspace,
                      app.selection.selected_channel,
                      app.selection.open_thread,
                      app.selection.thread_composer_focused,
                      app.attachments.attachment_status,
                      app.attachments.picker_entries.size(),
                      app.attachments.picker_request.has_value(),
                      app.attachments.pending_import.has_value(),
                      app.selection.scroll_offset,
                      app.call.call_view.call_channel,
                      app.call.call_view.call_active,
                      app.call.call_view.muted,
                      app.call.call_view.deafened,
                      app.call.call_view.camera_off,
                      app.call.call_view.sharing_screen,
                      app.call.host.session_live,
                      app.media.media_stop_message};
}

// A restored session whose screen share cannot start again: the call ends and the host is told.
void fail_restore(ChatState& app, automerge_doc::Document& doc, const std::string& session) {
    leave_call_quietly(app, doc);
    // The notice carries the session id and is numbered from the bridge's counter.
    app.call.host.host_requests.push_back(next_host_request(app.call.host, RestoreFailureNotice{session}));
}

// A video always becomes a VideoAttachment, whatever its dimensions; otherwise both width and
// height must be non-zero for an image, so a file of 640 by 0 falls back to a plain file.
Attachment imported_attachment(const ImportedFile& file) {
    if (file.is_video) return VideoAttachment{file.name, file.blob, 0, 0, file.size};
    if (file.width != 0 && file.height != 0) return ImageAttachment{file.name, file.blob, file.width, file.height};
    return FileAttachment{file.name, file.blob, file.size};
}

// Chooses by mode: the live application seeds only an unseeded document and always writes its
// user; a starter scene seeds the home workspace for the default user; any other start seeds demo
// data. Failures only warn.
void write_seed_and_local_user(ChatState& app, automerge_doc::Document& doc) {
    if (app.startup.live_app) {
        const LocalUser& user = app.identity.local_user;
        // Changes from other copies arrive between frames: containers two copies made apart are
        // repaired before anything reads them.
        if (doc.heads() != app.memory.synced_heads) (void)repair_concurrent_containers(doc, app.memory.layout_repair);
        if (!is_seeded(doc)) {
            warn_if_failed(seed_home_workspace(doc, user.id, user.name, user.initials),
                           "seeding the home workspace");
        }
        // Presence is written as Online each time; color_idx is converted to the document's signed
        // 64-bit integer.
        warn_if_failed(update_user(doc, user.id, user.name, user.initials,
                                   static_cast<std::int64_t>(user.color_idx), Presence::Online),
                       "writing the local user");
    } else if (app.startup.starter_scene) {
        // The default user, not the identity's local user, seeds the starter scene.
        const LocalUser user = default_local_user();
        warn_if_failed(seed_home_workspace(doc, user.id, user.name, user.initials),
                       "seeding the home workspace");
    } else {
        warn_if_failed(seed_demo_data(doc), "seeding the demo data");
    }
}

}  // namespace

void sync_frame(ChatState& app, automerge_doc::Document& doc) {
    // Taken before any step runs, so changes the steps make outside the document are detected at
    // the end.
    const SyncedView before = synced_view(app);
    take_host_leave_request(app, doc);
    // The pending join is cleared whether or not it happens; a channel missing from last frame's
    // snapshot is dropped silently.
    if (std::optional<std::string> voice = std::exchange(app.selection.pending_voice_join, std::nullopt)) {
        if (lookup_channel(app.view, *voice) != nullptr) join_voice_channel(app, *voice, doc);
    }
    // Restore runs before the pick is polled, and it resets any earlier pending pick first.
    restore_realtime_session(app, doc);
    finish_restored_screen_share(app, doc);
    // Seeding runs before the one-time migrations and before refresh_view_model reads the
    // document.
    seed_and_write_local_user(app, doc);
    // Runs once per window lifetime, in every mode.
    if (!app.startup.demo_attachments_migrated) {
        migrate_demo_attachment_paths(doc);
        app.startup.demo_attachments_migrated = true;
    }
    // Only the live application moves drafts; the result is ignored and the flag is set either
    // way, so the move is not retried.
    if (app.startup.live_app && !app.startup.drafts_moved_out) {
        (void)move_drafts_out(app.inputs.drafts, doc, app.identity.local_user.id);
        app.startup.drafts_moved_out = true;
    }
    app.inputs.drafts.save_if_due(std::chrono::steady_clock::now());
    take_sync_status(app);
    // Published once, then a relayout is requested.
    if (app.startup.screen_share_publish_pending) {
        publish_screen_share(app, doc);
        app.startup.screen_share_publish_pending = false;
        app.layout.relayout_requested = true;
    }
    poll_listing_result(app);
    poll_import_result(app, doc);

    // Rebuilt after every step that writes the document, so the snapshot sees their changes.
    refresh_view_model(app, doc);
    bool refresh_again = false;
    // A selected workspace missing from the snapshot is replaced by the first one and the channel
    // is cleared; an empty list leaves the selection as it is.
    if (!app.view.workspaces.empty() && !names_workspace(app.view, app.selection.selected_workspace)) {
        app.selection.selected_workspace = app.view.workspaces.front().id;
        app.selection.context_workspace = app.selection.selected_workspace;
        app.selection.selected_channel.clear();
        refresh_again = true;
    }
    // An open thread whose root message can no longer be found is closed.
    if (app.selection.open_thread && lookup_message(app, *app.selection.open_thread) == nullptr) close_thread(app);
    // A question about a channel that is gone meanwhile (a peer deleted it) has no answer left.
    if (app.popups.delete_confirmation && lookup_channel(app.view, app.popups.delete_confirmation->channel) == nullptr) {
        app.popups.delete_confirmation.reset();
    }
    // At most one extra rebuild per frame, to reflect the new selection.
    if (refresh_again) refresh_view_model(app, doc);

    // Runs after the refresh, so the read state and the channel come from the new snapshot.
    mark_current_channel_read(app, doc);
    run_call_media(app, doc);

    // The revision rises at most once here, when the heads moved or any SyncedView field changed;
    // take_sync_status may already have raised it.
    std::vector<automerge_doc::ChangeHash> heads = doc.heads();
    if (heads != app.memory.synced_heads || synced_view(app) != before) {
        app.memory.synced_heads = std::move(heads);
        ++app.memory.visible_revision;
    }
}

// Both checks compare with the previous frame: the status is copied only when the replication
// revision differs, and the notice flag flips when a notice appears or expires, e.g. six seconds
// after posting with kNoticeShown at 6s.
void take_sync_status(ChatState& app) {
    if (!app.startup.live_app) return;
    if (const std::uint64_t revision = replication::status_revision();
        revision != app.memory.sync_status.revision) {
        app.memory.sync_status = replication::status_view();
        ++app.memory.visible_revision;
    }
    const bool shown = shown_notice(app.memory.sync_status, std::chrono::steady_clock::now()).has_value();
    if (shown != app.memory.notice_shown) {
        app.memory.notice_shown = shown;
        ++app.memory.visible_revision;
    }
}

void take_host_leave_request(ChatState& app, automerge_doc::Document& doc) {
    // The request is consumed even when no call is active, so a late request cannot end a later
    // call.
    const bool requested = std::exchange(app.call.host.pending_leave_request, std::nullopt).has_value();
    if (!requested || !app.call.call_view.call_active) return;
    leave_call_quietly(app, doc);
}

void restore_realtime_session(ChatState& app, automerge_doc::Document& doc) {
    // The ready flag is one-shot: it is cleared before the other checks, so a missing or
    // mismatching session is not retried next frame.
    if (!app.call.host.restored_session_ready) return;
    app.call.host.restored_session_ready = false;
    if (!app.call.host.session) return;
    // A copy, read again after join_voice_channel has run.
    const RealtimeSessionRecord session = *app.call.host.session;
    if (session_differs(session, app.call.host.restored_continuation)) return;

    // The restored flags go first, so that the join publishes them.
    app.call.call_view.muted = session.controls.microphone_muted;
    // The camera stays off when it was muted or the session had no camera at all.
    app.call.call_view.camera_off = session.controls.camera_muted || !session.media.camera;
    join_voice_channel(app, session.channel_id, doc);
    // Opens the view only when the join did not leave it active on this channel.
    if (!app.call.call_view.call_active || app.call.call_view.call_channel != session.channel_id) {
        open_call_view(app.call.call_view, session.channel_id);
    }
    // A paused share counts as no share: the session resumes without the screen.
    const bool wants_screen = session.media.screen_share && !session.controls.screen_share_paused;
    app.media.pending_screen_pick.reset();  // an earlier restore's pick no longer counts
    if (wants_screen) {
        // Without write permission the call ends and the host is told before any picker opens.
        if (!app.identity.permissions.check(welm_ui::AccessRequest::Write)) {
            fail_restore(app, doc, session.session);
            return;
        }
        // The dialog may stay open a long time: the pick runs on a thread of its own, and the
        // session goes live once its result is back (finish_restored_screen_share).
        app.media.pending_screen_pick =
            start_screen_pick(app.media.screen_source_picker, session.session, session.channel_id);
        // Returns before going live; finish_restored_screen_share sets session_live once the pick
        // is back.
        return;
    }
    // Without a screen share the session goes live at once under the restored handle.
    app.call.call_view.sharing_screen = false;
    app.call.host.session_handle = session.session;
    app.call.host.session_live = true;
}

void finish_restored_screen_share(ChatState& app, automerge_doc::Document& doc) {
    // Polls without blocking: it waits while there is no result and the channel is still open, and
    // a closed channel with no result counts as nothing picked.
    if (!app.media.pending_screen_pick) return;
    // The outer optional says whether a message arrived, the inner one whether a source was
    // picked.
    std::optional<std::optional<ScreenSource>> picked = app.media.pending_screen_pick->result.try_recv();
    if (!picked && !app.media.pending_screen_pick->result.closed()) return;
    // Cleared before the checks, so a dropped or failed result is never taken again.
    const PendingScreenPick pick = std::move(*std::exchange(app.media.pending_screen_pick, std::nullopt));
    // Left, or moved to another call, while the dialog was open: the share is no longer wanted.
    if (!app.call.call_view.call_active || app.call.call_view.call_channel != pick.channel) return;
    const std::optional<ScreenSource> source = picked ? *picked : std::nullopt;
    // The source already chosen is wrapped as a picker, because start_screen_share takes a picker.
    const ScreenSourcePicker chosen = [source] { return source; };
    // No source, or a share that would not start, ends the call as a denied restore does.
    if (!source || !start_screen_share(app, chosen)) {
        fail_restore(app, doc, pick.session);
        return;
    }
    app.call.call_view.sharing_screen = true;
    app.call.host.session_handle = pick.session;
    app.call.host.session_live = true;
}

void seed_and_write_local_user(ChatState& app, automerge_doc::Document& doc) {
    // The seeders do nothing on a seeded document and update_user writes only what differs, so
    // a document unchanged since this step last ran, for the same user, needs nothing.
    const LocalUser& local = app.identity.local_user;
    // The key names the mode and, in the live app, the user's id, name, initials and colour index,
    // each after a NUL, so that name "ab" with initials "c" differs from "a" with "bc".
    std::string seeded_for = app.startup.live_app ? "live" : app.startup.starter_scene ? "starter" : "demo";
    if (app.startup.live_app) {
        for (const std::string_view part : {std::string_view(local.id), std::string_view(local.name),
                                            std::string_view(local.initials)}) {
            seeded_for.append(1, '\0').append(part);
        }
        seeded_for.append(1, '\0').append(std::to_string(local.color_idx));
    }
    ViewModelCache& memo = app.memory.view_model_cache;
    // Skips only when the document revision and the key both match the last run; any document
    // change, a peer's included, runs the seeders again.
    if (memo.seeded_at == doc.revision() && memo.seeded_for == seeded_for) return;
    write_seed_and_local_user(app, doc);
    // Read after writing, so the revision includes this step's own writes and the next frame can
    // skip.
    memo.seeded_at = doc.revision();
    memo.seeded_for = std::move(seeded_for);
}

void poll_listing_result(ChatState& app) {
    // At most one result is taken per frame.
    std::optional<ListingResult> result = app.attachments.listing_results.try_recv();
    if (!result) return;
    // A result for a request that is no longer pending is dropped without a status.
    if (!app.attachments.picker_request || *app.attachments.picker_request != result->request) return;
    app.attachments.picker_request.reset();
    // A popover closed while the listing ran turns the result into a cancellation, and its files
    // are discarded.
    if (!app.attachments.attachment_popover_open) {
        app.attachments.attachment_status = "Attachment picker cancelled";
    } else if (!result->files) {
        app.attachments.attachment_status = "Attachment picker failed: " + result->files.error();
    } else {
        app.attachments.picker_entries = std::move(*result->files);
        app.attachments.attachment_status.reset();
    }
}

void poll_import_result(ChatState& app, automerge_doc::Document& doc) {
    std::optional<ImportResult> result = app.attachments.import_results.try_recv();
    if (!result) return;
    // A result with no pending import, or for another request, is dropped with a status.
    if (!app.attachments.pending_import || app.attachments.pending_import->request != result->request) {
        app.attachments.attachment_status = "Attachment import discarded: stale result";
        return;
    }
    // The pending import is cleared before the failure checks, so any failure below ends the
    // import.
    const PendingImport pending = *std::exchange(app.attachments.pending_import, std::nullopt);
    if (!result->file) {
        app.attachments.attachment_status = "Attachment import failed: " + result->file.error();
        return;
    }
    // Permission is checked again when the result arrives, since it may have changed while the
    // import ran.
    if (!app.identity.permissions.check(welm_ui::AccessRequest::Write)) {
        app.attachments.attachment_status = "Attachment import cancelled: permission changed";
        return;
    }
    // Sent as a new message with empty text and the imported attachment, by the author and into
    // the channel recorded when the import started.
    dispatch_chat_action(app.framework.action_host, doc,
                         new_send_message(pending.channel, new_message_id(), pending.author, unix_now_secs(), "",
                                          std::nullopt, imported_attachment(*result->file), {}));
    // Scrolls back to the newest message.
    app.selection.scroll_offset = 0.0;
    app.attachments.attachment_status = "Attachment shared";
}

void run_call_media(ChatState& app, automerge_doc::Document& doc) {
    // A screenshot shows a call from demo data: it opens no microphone, camera or playback.
    if (!app.startup.live_app) {
        // Outside the live app, any media is torn down every frame.
        tear_down_call_media(app);
        return;
    }
    pump_call_media(app, doc);
}

void mark_current_channel_read(ChatState& app, automerge_doc::Document& doc) {
    // Only while a channel is selected and the list sticks to the bottom.
    if (app.selection.selected_channel.empty() || !app.selection.stick_to_bottom) return;
    // From the last refresh when the document has not changed since.
    const std::optional<KnownReadState> known = known_read_state(app, doc);
    // Uses the counts from the last refresh when known_read_state has them, otherwise reads the
    // document.
    const auto count = static_cast<std::int64_t>(known ? known->roots : root_message_count(doc, app.selection.selected_channel));
    const std::int64_t read = known ? known->read_marker : read_count(doc, app.selection.selected_channel, app.identity.local_user.id);
    // A marker at or past the count, e.g. 12 read of 12, dispatches nothing.
    if (read >= count) return;
    dispatch_chat_action(app.framework.action_host, doc, new_mark_read(app.selection.selected_channel, app.identity.local_user.id, count));
    // The snapshot is patched so this frame already shows the channel as read.
    for (Channel& channel : app.view.channels) {
        if (channel.id == app.selection.selected_channel) channel.unread = 0;
    }
}

void publish_screen_share(ChatState& app, automerge_doc::Document& doc) {
    // Outside a call nothing is published.
    if (!app.call.call_view.call_active) return;
    dispatch_chat_action(app.framework.action_host, doc,
                         ChatAction::SetScreenShare{app.call.call_view.call_channel, app.identity.local_user.id,
                                                    app.call.call_view.sharing_screen});
}

HostRequest next_host_request(HostBridge& bridge, HostRequestPayload payload) {
    // The counter stops at the largest uint64 value instead of wrapping to 0, so request numbers,
    // the first being 1, never return to 0.
    if (bridge.request_counter < std::numeric_limits<std::uint64_t>::max()) ++bridge.request_counter;
    return HostRequest{welm_ui::realtime::HostRequestKind::RealtimeSession, std::string(kApplicationId),
                       std::move(payload), bridge.request_counter};
}

}  // namespace chat
