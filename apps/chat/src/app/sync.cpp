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
    dispatch_chat_action(app.action_host, doc, new_leave_call(app.call_view.call_channel, app.local_user.id));
    for (const MediaKind kind : kMediaKinds) app.media_transport->unpublish_kind(kind);
    close_call_view(app.call_view);
}

// What the window draws that sync's steps change outside the document.
struct SyncedView {
    std::string workspace;
    std::string channel;
    std::optional<std::string> thread;
    bool thread_focused = false;
    std::optional<std::string> attachment_status;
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

    bool operator==(const SyncedView&) const = default;
};

SyncedView synced_view(const ChatState& app) {
    return SyncedView{app.selected_workspace,
                      app.selected_channel,
                      app.open_thread,
                      app.thread_composer_focused,
                      app.attachment_status,
                      app.picker_entries.size(),
                      app.picker_request.has_value(),
                      app.pending_import.has_value(),
                      app.scroll_offset,
                      app.call_view.call_channel,
                      app.call_view.call_active,
                      app.call_view.muted,
                      app.call_view.deafened,
                      app.call_view.camera_off,
                      app.call_view.sharing_screen,
                      app.host.session_live,
                      app.media_stop_message};
}

// A restored session whose screen share cannot start again: the call ends and the host is told.
void fail_restore(ChatState& app, automerge_doc::Document& doc, const std::string& session) {
    leave_call_quietly(app, doc);
    app.host.host_requests.push_back(next_host_request(app.host, RestoreFailureNotice{session}));
}

Attachment imported_attachment(const ImportedFile& file) {
    if (file.is_video) return VideoAttachment{file.name, file.blob, 0, 0, file.size};
    if (file.width != 0 && file.height != 0) return ImageAttachment{file.name, file.blob, file.width, file.height};
    return FileAttachment{file.name, file.blob, file.size};
}

void write_seed_and_local_user(ChatState& app, automerge_doc::Document& doc) {
    if (app.live_app) {
        const LocalUser& user = app.local_user;
        // Changes from other copies arrive between frames: containers two copies made apart are
        // repaired before anything reads them.
        if (doc.heads() != app.synced_heads) (void)repair_concurrent_containers(doc, app.layout_repair);
        if (!is_seeded(doc)) {
            warn_if_failed(seed_home_workspace(doc, user.id, user.name, user.initials),
                           "seeding the home workspace");
        }
        warn_if_failed(update_user(doc, user.id, user.name, user.initials,
                                   static_cast<std::int64_t>(user.color_idx), Presence::Online),
                       "writing the local user");
    } else if (app.starter_scene) {
        const LocalUser user = default_local_user();
        warn_if_failed(seed_home_workspace(doc, user.id, user.name, user.initials),
                       "seeding the home workspace");
    } else {
        warn_if_failed(seed_demo_data(doc), "seeding the demo data");
    }
}

}  // namespace

void sync_frame(ChatState& app, automerge_doc::Document& doc) {
    const SyncedView before = synced_view(app);
    take_host_leave_request(app, doc);
    if (std::optional<std::string> voice = std::exchange(app.pending_voice_join, std::nullopt)) {
        if (lookup_channel(app, *voice) != nullptr) join_voice_channel(app, *voice, doc);
    }
    restore_realtime_session(app, doc);
    finish_restored_screen_share(app, doc);
    seed_and_write_local_user(app, doc);
    if (!app.demo_attachments_migrated) {
        migrate_demo_attachment_paths(doc);
        app.demo_attachments_migrated = true;
    }
    if (app.live_app && !app.drafts_moved_out) {
        (void)move_drafts_out(app.drafts, doc, app.local_user.id);
        app.drafts_moved_out = true;
    }
    app.drafts.save_if_due(std::chrono::steady_clock::now());
    take_sync_status(app);
    if (app.screen_share_publish_pending) {
        publish_screen_share(app, doc);
        app.screen_share_publish_pending = false;
        app.relayout_requested = true;
    }
    poll_listing_result(app);
    poll_import_result(app, doc);

    refresh_view_model(app, doc);
    bool refresh_again = false;
    if (!app.workspaces.empty() && !names_workspace(app, app.selected_workspace)) {
        app.selected_workspace = app.workspaces.front().id;
        app.context_workspace = app.selected_workspace;
        app.selected_channel.clear();
        refresh_again = true;
    }
    if (app.open_thread && lookup_message(app, *app.open_thread) == nullptr) close_thread(app);
    // A question about a channel that is gone meanwhile (a peer deleted it) has no answer left.
    if (app.delete_confirmation && lookup_channel(app, app.delete_confirmation->channel) == nullptr) {
        app.delete_confirmation.reset();
    }
    if (refresh_again) refresh_view_model(app, doc);

    mark_current_channel_read(app, doc);
    run_call_media(app, doc);

    std::vector<automerge_doc::ChangeHash> heads = doc.heads();
    if (heads != app.synced_heads || synced_view(app) != before) {
        app.synced_heads = std::move(heads);
        ++app.visible_revision;
    }
}

void take_sync_status(ChatState& app) {
    if (!app.live_app) return;
    if (const std::uint64_t revision = replication::status_revision();
        revision != app.sync_status.revision) {
        app.sync_status = replication::status_view();
        ++app.visible_revision;
    }
    const bool shown = shown_notice(app.sync_status, std::chrono::steady_clock::now()).has_value();
    if (shown != app.notice_shown) {
        app.notice_shown = shown;
        ++app.visible_revision;
    }
}

void take_host_leave_request(ChatState& app, automerge_doc::Document& doc) {
    const bool requested = std::exchange(app.host.pending_leave_request, std::nullopt).has_value();
    if (!requested || !app.call_view.call_active) return;
    leave_call_quietly(app, doc);
}

void restore_realtime_session(ChatState& app, automerge_doc::Document& doc) {
    if (!app.host.restored_session_ready) return;
    app.host.restored_session_ready = false;
    if (!app.host.session) return;
    const RealtimeSessionRecord session = *app.host.session;
    if (session_differs(session, app.host.restored_continuation)) return;

    // The restored flags go first, so that the join publishes them.
    app.call_view.muted = session.controls.microphone_muted;
    app.call_view.camera_off = session.controls.camera_muted || !session.media.camera;
    join_voice_channel(app, session.channel_id, doc);
    if (!app.call_view.call_active || app.call_view.call_channel != session.channel_id) {
        open_call_view(app.call_view, session.channel_id);
    }
    const bool wants_screen = session.media.screen_share && !session.controls.screen_share_paused;
    app.pending_screen_pick.reset();  // an earlier restore's pick no longer counts
    if (wants_screen) {
        if (!app.permissions.check(welm_ui::AccessRequest::Write)) {
            fail_restore(app, doc, session.session);
            return;
        }
        // The dialog may stay open a long time: the pick runs on a thread of its own, and the
        // session goes live once its result is back (finish_restored_screen_share).
        app.pending_screen_pick =
            start_screen_pick(app.screen_source_picker, session.session, session.channel_id);
        return;
    }
    app.call_view.sharing_screen = false;
    app.host.session_handle = session.session;
    app.host.session_live = true;
}

void finish_restored_screen_share(ChatState& app, automerge_doc::Document& doc) {
    if (!app.pending_screen_pick) return;
    std::optional<std::optional<ScreenSource>> picked = app.pending_screen_pick->result.try_recv();
    if (!picked && !app.pending_screen_pick->result.closed()) return;
    const PendingScreenPick pick = std::move(*std::exchange(app.pending_screen_pick, std::nullopt));
    // Left, or moved to another call, while the dialog was open: the share is no longer wanted.
    if (!app.call_view.call_active || app.call_view.call_channel != pick.channel) return;
    const std::optional<ScreenSource> source = picked ? *picked : std::nullopt;
    const ScreenSourcePicker chosen = [source] { return source; };
    if (!source || !start_screen_share(app, chosen)) {
        fail_restore(app, doc, pick.session);
        return;
    }
    app.call_view.sharing_screen = true;
    app.host.session_handle = pick.session;
    app.host.session_live = true;
}

void seed_and_write_local_user(ChatState& app, automerge_doc::Document& doc) {
    // The seeders do nothing on a seeded document and update_user writes only what differs, so
    // a document unchanged since this step last ran, for the same user, needs nothing.
    const LocalUser& local = app.local_user;
    std::string seeded_for = app.live_app ? "live" : app.starter_scene ? "starter" : "demo";
    if (app.live_app) {
        for (const std::string_view part : {std::string_view(local.id), std::string_view(local.name),
                                            std::string_view(local.initials)}) {
            seeded_for.append(1, '\0').append(part);
        }
        seeded_for.append(1, '\0').append(std::to_string(local.color_idx));
    }
    ViewModelCache& memo = app.view_model_cache;
    if (memo.seeded_at == doc.revision() && memo.seeded_for == seeded_for) return;
    write_seed_and_local_user(app, doc);
    memo.seeded_at = doc.revision();
    memo.seeded_for = std::move(seeded_for);
}

void poll_listing_result(ChatState& app) {
    std::optional<ListingResult> result = app.listing_results.try_recv();
    if (!result) return;
    if (!app.picker_request || *app.picker_request != result->request) return;
    app.picker_request.reset();
    if (!app.attachment_popover_open) {
        app.attachment_status = "Attachment picker cancelled";
    } else if (!result->files) {
        app.attachment_status = "Attachment picker failed: " + result->files.error();
    } else {
        app.picker_entries = std::move(*result->files);
        app.attachment_status.reset();
    }
}

void poll_import_result(ChatState& app, automerge_doc::Document& doc) {
    std::optional<ImportResult> result = app.import_results.try_recv();
    if (!result) return;
    if (!app.pending_import || app.pending_import->request != result->request) {
        app.attachment_status = "Attachment import discarded: stale result";
        return;
    }
    const PendingImport pending = *std::exchange(app.pending_import, std::nullopt);
    if (!result->file) {
        app.attachment_status = "Attachment import failed: " + result->file.error();
        return;
    }
    if (!app.permissions.check(welm_ui::AccessRequest::Write)) {
        app.attachment_status = "Attachment import cancelled: permission changed";
        return;
    }
    dispatch_chat_action(app.action_host, doc,
                         new_send_message(pending.channel, new_message_id(), pending.author, unix_now_secs(), "",
                                          std::nullopt, imported_attachment(*result->file), {}));
    app.scroll_offset = 0.0;
    app.attachment_status = "Attachment shared";
}

void run_call_media(ChatState& app, automerge_doc::Document& doc) {
    // A screenshot shows a call from demo data: it opens no microphone, camera or playback.
    if (!app.live_app) {
        tear_down_call_media(app);
        return;
    }
    pump_call_media(app, doc);
}

void mark_current_channel_read(ChatState& app, automerge_doc::Document& doc) {
    if (app.selected_channel.empty() || !app.stick_to_bottom) return;
    // From the last refresh when the document has not changed since.
    const std::optional<KnownReadState> known = known_read_state(app, doc);
    const auto count = static_cast<std::int64_t>(known ? known->roots : root_message_count(doc, app.selected_channel));
    const std::int64_t read = known ? known->read_marker : read_count(doc, app.selected_channel, app.local_user.id);
    if (read >= count) return;
    dispatch_chat_action(app.action_host, doc, new_mark_read(app.selected_channel, app.local_user.id, count));
    for (Channel& channel : app.channels) {
        if (channel.id == app.selected_channel) channel.unread = 0;
    }
}

void publish_screen_share(ChatState& app, automerge_doc::Document& doc) {
    if (!app.call_view.call_active) return;
    dispatch_chat_action(app.action_host, doc,
                         ChatAction::SetScreenShare{app.call_view.call_channel, app.local_user.id,
                                                    app.call_view.sharing_screen});
}

HostRequest next_host_request(HostBridge& bridge, HostRequestPayload payload) {
    if (bridge.request_counter < std::numeric_limits<std::uint64_t>::max()) ++bridge.request_counter;
    return HostRequest{welm_ui::realtime::HostRequestKind::RealtimeSession, std::string(kApplicationId),
                       std::move(payload), bridge.request_counter};
}

}  // namespace chat
