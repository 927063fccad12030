/*
 * Each test drives ChatApp::sync (or one of its poll and restore helpers) against an automerge_doc
 * document built by the shared test helpers. It then compares the app's selection, view model and
 * inputs with what the doc readers return. A frame reads the document, repairs the selection when
 * records vanish, and writes the local user, read markers and draft moves. A steady frame must
 * leave the heads unchanged. Other cases push listing and import results through their send
 * channels, replay host call requests and restored realtime sessions, and check how published
 * replication peer status becomes a root resource and a timed notice.
 */
#include "app/call_media.h"
#include "app/chat_app.h"
#include "app/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdlib.h>
#include <time.h>

#include "app/sync_status.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "doc/calls.h"
#include "doc/readers.h"
#include "doc/seed.h"
#include "welm_testing/eventually.h"
#include "replication/status.h"

namespace chat {
namespace {

using namespace chat::testing;

// Keeps only each record's id, in order, so lists can be compared by identity alone, as with
// channels, whose other fields are not compared.
std::vector<std::string> ids_of(const auto& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// The first sync on an empty document seeds a home workspace and the default local user, selects
// its general channel, and fills every view list from the same readers the test calls.
TEST(Sync, FreshDocumentIsSeededWithTheLocalUserAndTheViewModelFollowsTheReaders) {
    automerge_doc::Document doc = make_doc();
    ChatApp app = live_app();
    app.sync(doc);

    EXPECT_TRUE(is_seeded(doc));
    EXPECT_EQ(app.selection.selected_workspace, "ws_home");
    EXPECT_EQ(app.selection.context_workspace, "ws_home");
    EXPECT_EQ(app.selection.selected_channel, "c_general");
    EXPECT_EQ(app.view.workspaces, read_workspaces(doc));
    EXPECT_EQ(app.view.categories, read_categories(doc));
    EXPECT_EQ(ids_of(app.view.channels), ids_of(read_channels(doc)));
    EXPECT_EQ(app.view.messages, read_messages(doc, "c_general"));
    EXPECT_EQ(app.view.users, read_users(doc));
    EXPECT_EQ(app.inputs.composer.placeholder(), "Message #general");

    const std::vector<Person> users = read_users(doc);
    ASSERT_EQ(users.size(), 1u);
    // The seeded person must match field by field, and since the only user is the local one, the
    // people list holds exactly that one entry.
    EXPECT_EQ(users[0], (Person{"u_me", "Mira Chen", "MC", 3, Presence::Online, false, ""}));
    ASSERT_EQ(app.view.people.size(), 1u);
    EXPECT_EQ(app.view.people[0].id, "u_me");

    // A steady frame writes nothing.
    doc.commit();
    // Heads are taken after the explicit commit, so any write by the next sync would leave an
    // uncommitted op or a new change, which the two checks catch.
    const auto heads = doc.heads();
    app.sync(doc);
    EXPECT_FALSE(doc.commit());
    EXPECT_EQ(doc.heads(), heads);
}

// The local user is written on every frame, not only when seeding, so a rename between frames
// reaches the users read back from the document.
TEST(Sync, LocalUserChangesAreWrittenEveryFrame) {
    automerge_doc::Document doc = make_doc();
    ChatApp app = live_app();
    app.sync(doc);
    app.identity.local_user.name = "Mira C.";
    app.sync(doc);
    EXPECT_EQ(read_users(doc).at(0).name, "Mira C.");
}

// Another copy's document, seeded on its own before copies started from one genesis, reaches this
// one between frames: the next frame shows the other copy's messages beside this copy's.
TEST(Sync, ChangesFromAnotherCopyShowWhatTheyHoldInContainersOfTheirOwn) {
    // Builds a separate history with a fixed 16-byte actor and one committed root key, so the two
    // copies made with 0x01 and 0x02 never share an actor or a starting change.
    const auto old_copy = [](std::uint8_t actor) {
        automerge_doc::Options options;
        options.actor = automerge_doc::Bytes(16, actor);
        automerge_doc::Document doc = automerge_doc::Document::create(std::move(options));
        (void)doc.put(automerge_doc::ObjId::root(), "seeded", false);
        doc.commit();
        return doc;
    };
    automerge_doc::Document ours = old_copy(0x01);
    ChatApp app = live_app();
    app.sync(ours);
    add_message(ours, "c_general", "m_ours", "u_me");
    app.sync(ours);

    automerge_doc::Document theirs = old_copy(0x02);
    // Their copy seeds its own home workspace and user, so after the merge both copies' containers
    // exist side by side and the view must read messages from both; the ids are sorted because the
    // test fixes no order between copies.
    ASSERT_TRUE(seed_home_workspace(theirs, "u_them", "Them", "T"));
    add_message(theirs, "c_general", "m_theirs", "u_them");
    theirs.commit();
    // All of their changes are merged into our document between frames, as replication would
    // deliver them.
    ASSERT_TRUE(ours.apply_changes(theirs.changes()));
    app.sync(ours);
    std::vector<std::string> shown = ids_of(app.view.messages);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"m_ours", "m_theirs"}));
    EXPECT_EQ(ids_of(app.view.users), (std::vector<std::string>{"u_me", "u_them"}));

    // Nothing changed from outside since: a steady frame writes nothing.
    const auto heads = ours.heads();
    // The merged frame already wrote whatever it needed, so a further frame with no outside change
    // must leave the heads where they were.
    app.sync(ours);
    EXPECT_EQ(ours.heads(), heads);
}

// A screenshot app seeds its own scene with an open thread, or only the home workspace when
// starter_scene is set; in neither case is the renamed local user written.
TEST(Sync, ScreenshotAppsSeedTheirWorldAndNeverWriteTheLocalUser) {
    {
        automerge_doc::Document doc = make_doc();
        ChatApp app = new_shot_app_state();
        app.identity.local_user.name = "Someone Else";
        app.sync(doc);
        // front() relies on the screenshot scene seeding at least one workspace; the test expects
        // ws_acme to come first.
        EXPECT_EQ(ids_of(read_workspaces(doc)).front(), "ws_acme");
        for (const Person& p : read_users(doc)) EXPECT_NE(p.name, "Someone Else");
        EXPECT_EQ(app.selection.open_thread, "m_concept");
    }
    {
        automerge_doc::Document doc = make_doc();
        ChatApp app = new_shot_app_state();
        app.startup.starter_scene = true;
        app.sync(doc);
        EXPECT_EQ(ids_of(read_workspaces(doc)), std::vector<std::string>{"ws_home"});
        EXPECT_EQ(app.selection.selected_workspace, "ws_home");
        // The single user is the default local user's id, not the renamed app user.
        EXPECT_EQ(ids_of(read_users(doc)), std::vector<std::string>{default_local_user().id});
    }
}

TEST(Sync, DeletedWorkspaceSelectsTheFirstRemaining) {
    automerge_doc::Document doc = make_doc();
    small_world(doc);
    ChatApp app = live_app();
    app.selection.selected_workspace = "ws_b";
    app.selection.context_workspace = "ws_b";
    app.selection.selected_channel = "c_b";
    // The first frame keeps the preselected ws_b and c_b because both exist in small_world.
    app.sync(doc);
    ASSERT_EQ(app.selection.selected_channel, "c_b");

    // Removing the key straight from the root workspaces map stands in for a deletion arriving
    // from another copy; get_map is dereferenced, so that map must exist.
    ASSERT_TRUE(doc.delete_key(*get_map(doc, automerge_doc::ObjId::root(), "workspaces"), "ws_b").has_value());
    app.sync(doc);
    EXPECT_EQ(app.selection.selected_workspace, "ws_a");
    EXPECT_EQ(app.selection.context_workspace, "ws_a");
    EXPECT_EQ(app.selection.selected_channel, "c_a1");  // the first text channel that is not archived

    // With no workspace left the selection stays.
    ASSERT_TRUE(doc.delete_key(*get_map(doc, automerge_doc::ObjId::root(), "workspaces"), "ws_a").has_value());
    // With no workspace left there is nothing to fall back to, so the selection keeps the deleted
    // id rather than being cleared.
    app.sync(doc);
    EXPECT_TRUE(app.view.workspaces.empty());
    EXPECT_EQ(app.selection.selected_workspace, "ws_a");
    EXPECT_EQ(app.selection.context_workspace, "ws_a");
}

TEST(Sync, DeletedThreadRootClosesTheThread) {
    automerge_doc::Document doc = make_doc();
    small_world(doc);
    add_message(doc, "c_a1", "m_root", "u_ann");
    // The last argument names m_root as the parent, which makes m_root a thread root.
    add_message(doc, "c_a1", "m_reply", "u_me", "m_root");
    ChatApp app = live_app();
    app.selection.selected_workspace = "ws_a";
    app.selection.selected_channel = "c_a1";
    app.selection.open_thread = "m_root";
    app.selection.thread_composer_focused = true;
    app.sync(doc);
    EXPECT_EQ(app.selection.open_thread, "m_root");
    // The thread_composer_focused flag in the selection becomes real input focus during the sync.
    EXPECT_TRUE(app.inputs.thread_composer.focused());

    delete_message(doc, "c_a1", "m_root");
    app.sync(doc);
    // Losing the root clears the open thread and its focus flag in the same frame, while the input
    // widgets only follow the selection at the next refresh.
    EXPECT_FALSE(app.selection.open_thread);
    EXPECT_FALSE(app.selection.thread_composer_focused);
    app.sync(doc);  // the inputs follow at the next refresh
    EXPECT_TRUE(app.inputs.composer.focused());
    EXPECT_FALSE(app.inputs.thread_composer.focused());
}

TEST(Sync, ReadMarkerFollowsTheOpenConversation) {
    automerge_doc::Document doc = make_doc();
    small_world(doc);
    add_message(doc, "c_a1", "m_1", "u_ann");
    add_message(doc, "c_a1", "m_2", "u_ann");
    // m_3 replies to m_1, so only m_1 and m_2 are root messages in c_a1.
    add_message(doc, "c_a1", "m_3", "u_ann", "m_1");
    ChatApp app = live_app();
    app.selection.selected_workspace = "ws_a";
    app.selection.stick_to_bottom = false;
    app.sync(doc);
    // While not stuck to the bottom, the conversation is not treated as read, so the marker stays
    // at zero.
    EXPECT_EQ(read_count(doc, "c_a1", "u_me"), 0);
    app.selection.stick_to_bottom = true;
    app.sync(doc);
    EXPECT_EQ(read_count(doc, "c_a1", "u_me"), 2);  // root messages only
}

// A listing result is applied only when its request number equals the outstanding one. A match
// with the popover open takes the entries and clears the status; a failure or a closed popover
// sets a status and drops the request. A mismatch or no outstanding request leaves the status at
// "before", and a mismatch keeps the request outstanding.
TEST(Sync, ListingResults) {
    const AttachableFile file{"/w/a.png", "a.png", 10, false};
    struct Case {
        const char* name;
        std::optional<std::uint64_t> outstanding;
        std::uint64_t request;
        bool popover_open;
        bool failed;
        std::optional<std::string> status;
        bool entries_taken;
        bool still_outstanding;
    };
    const Case cases[] = {
        {"accepted", 4, 4, true, false, std::nullopt, true, false},
        {"failed", 4, 4, true, true, "Attachment picker failed: directory is unreadable", false, false},
        {"popover closed", 4, 4, false, false, "Attachment picker cancelled", false, false},
        {"other request", 4, 3, true, false, "before", false, true},
        {"none outstanding", std::nullopt, 4, true, false, "before", false, false},
    };
    for (const Case& c : cases) {
        ChatApp app = live_app();
        app.attachments.attachment_status = "before";
        app.attachments.attachment_popover_open = c.popover_open;
        app.attachments.picker_request = c.outstanding;
        ListingResult result{c.request, std::vector<AttachableFile>{file}};
        // The failure case replaces the file list with an error string, which shows up appended to
        // the status text.
        if (c.failed) result.files = welm::unexpected(std::string("directory is unreadable"));
        ASSERT_TRUE(app.attachments.listing_results_tx.send(std::move(result)));
        // The result was already queued by send, so one poll on this thread drains it.
        poll_listing_result(app);
        EXPECT_EQ(app.attachments.attachment_status, c.status) << c.name;
        EXPECT_EQ(app.attachments.picker_entries.size(), c.entries_taken ? 1u : 0u) << c.name;
        EXPECT_EQ(app.attachments.picker_request.has_value(), c.still_outstanding) << c.name;
    }
}

// A PendingImport numbered 7 accepts results numbered 7; a 6 is stale and keeps the import
// pending. An image with zero height becomes a FileAttachment keeping its 2048 bytes, a video
// becomes a VideoAttachment with zero dimensions and its 4096 bytes, and a read-only permission
// context cancels the write.
TEST(Sync, ImportResults) {
    const std::string b1(64, 'a');
    const std::string b2(64, 'b');
    ImportedFile image{b1, "shot.png", 2048, 640, 480, false};
    ImportedFile flat = image;
    flat.height = 0;
    ImportedFile video{b2, "clip.mp4", 4096, 1920, 1080, true};
    struct Case {
        const char* name;
        ImportResult result;
        bool writable;
        std::string status;
        std::optional<Attachment> sent;
        bool still_pending;
    };
    const Case cases[] = {
        {"image", {7, image}, true, "Attachment shared", ImageAttachment{"shot.png", b1, 640, 480}, false},
        {"no height", {7, flat}, true, "Attachment shared", FileAttachment{"shot.png", b1, 2048}, false},
        {"video", {7, video}, true, "Attachment shared", VideoAttachment{"clip.mp4", b2, 0, 0, 4096}, false},
        {"failed", {7, welm::unexpected(std::string("file is empty"))}, true, "Attachment import failed: file is empty",
         std::nullopt, false},
        {"permission lost", {7, image}, false, "Attachment import cancelled: permission changed", std::nullopt, false},
        {"stale", {6, image}, true, "Attachment import discarded: stale result", std::nullopt, true},
    };
    for (const Case& c : cases) {
        automerge_doc::Document doc = make_doc();
        small_world(doc);
        ChatApp app = live_app();
        app.attachments.pending_import = PendingImport{"c_a1", "u_me", 7};
        // A nonzero offset lets a successful send be seen resetting the scroll to the bottom.
        app.selection.scroll_offset = 300.0;
        if (!c.writable) app.identity.permissions = welm_ui::PermissionContext::read_only();
        ImportResult result = c.result;
        ASSERT_TRUE(app.attachments.import_results_tx.send(std::move(result)));
        poll_import_result(app, doc);
        EXPECT_EQ(app.attachments.attachment_status, c.status) << c.name;
        EXPECT_EQ(app.attachments.pending_import.has_value(), c.still_pending) << c.name;
        const std::vector<Message> sent = read_messages(doc, "c_a1");
        if (c.sent) {
            ASSERT_EQ(sent.size(), 1u) << c.name;
            // The message is written by the pending import's user with empty text, so the
            // attachment is its only content.
            EXPECT_EQ(sent[0].attachment, c.sent) << c.name;
            EXPECT_EQ(sent[0].author, "u_me");
            EXPECT_EQ(sent[0].text, "");
            EXPECT_EQ(app.selection.scroll_offset, 0.0);
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
        }
    }
}

TEST(Sync, HostLeaveRequest) {
    automerge_doc::Document doc = make_doc();
    small_world(doc);
    ChatApp app = live_app();
    app.selection.selected_workspace = "ws_a";

    // Without a call the request is consumed and does nothing.
    app.call.host.pending_leave_request = "ended";
    app.sync(doc);
    EXPECT_FALSE(app.call.host.pending_leave_request);
    // Consuming a request with no call produces no action report either.
    EXPECT_FALSE(app.take_action_reports());

    ASSERT_TRUE(join_call(doc, "c_av", "u_me").has_value());
    open_call_view(app.call.call_view, "c_av");
    // A reference is kept before ownership moves into the app, so the test can still read the
    // transport's bookkeeping while the app holds it.
    auto loopback = std::make_unique<SimulatedMediaTransport>();
    const SimulatedMediaTransport& transport = *loopback;
    for (const MediaKind kind : {MediaKind::Microphone, MediaKind::Screen, MediaKind::Camera}) {
        loopback->publish_kind(kind);
    }
    app.media.media_transport = std::move(loopback);
    app.call.host.pending_leave_request = "ended";
    // With the user joined and the call view open, one leave request removes the participant,
    // closes the view and unpublishes all three media kinds.
    app.sync(doc);
    EXPECT_TRUE(read_call_participants(doc, "c_av").empty());
    EXPECT_FALSE(app.call.call_view.call_active);
    EXPECT_TRUE(transport.bookkeeping().published_kinds().empty());
    EXPECT_FALSE(app.call.host.pending_leave_request);
}

TEST(Sync, RestoredSessionOpensTheCallWhenItMatchesTheContinuation) {
    automerge_doc::Document doc = make_doc();
    ChatApp app = live_app();
    // The session record's workspace and channel are what the continuation must match for the
    // restore to open the call.
    RealtimeSessionRecord session{"sess-1", "ws_a", "c_av", {true, false, false, false}, {true, false, false, false}};
    app.call.host.session = session;
    app.call.host.restored_continuation = ChatCallContinuation{"ws_a", "c_av", session.media, session.controls};
    app.call.host.restored_session_ready = true;
    restore_realtime_session(app, doc);
    // A matching restore consumes the ready flag, opens the call on the session's channel and
    // marks the session live under its handle.
    EXPECT_FALSE(app.call.host.restored_session_ready);
    EXPECT_TRUE(app.call.call_view.call_active);
    EXPECT_EQ(app.call.call_view.call_channel, "c_av");
    EXPECT_TRUE(app.call.call_view.muted);
    EXPECT_TRUE(app.call.call_view.camera_off);
    EXPECT_EQ(app.call.host.session_handle, "sess-1");
    EXPECT_TRUE(app.call.host.session_live);

    // A different continuation: nothing happens.
    ChatApp other = live_app();
    other.call.host.session = session;
    // Only the channel differs from the session here, and that alone stops the call from opening.
    other.call.host.restored_continuation = ChatCallContinuation{"ws_a", "c_other", session.media, session.controls};
    other.call.host.restored_session_ready = true;
    restore_realtime_session(other, doc);
    EXPECT_FALSE(other.call.call_view.call_active);
    EXPECT_FALSE(other.call.host.session_live);
}

// A restored session that shares the screen asks the picker (with write permission only); when no
// share starts, the call closes again and the host is told the restore failed.
TEST(Sync, RestoredScreenShareThatCannotStartFailsTheRestore) {
    for (const bool may_write : {true, false}) {
        SCOPED_TRACE(may_write);
        automerge_doc::Document doc = make_doc();
        ChatApp app = live_app();
        if (!may_write) app.identity.permissions = welm_ui::PermissionContext::read_only();
        std::atomic<int> picks = 0;  // counted on the pick's own thread
        // The picker never yields a source, so no screen share can start.
        app.media.screen_source_picker = [&picks]() -> std::optional<ScreenSource> {
            ++picks;
            return std::nullopt;
        };
        // Unlike the previous test, the third media flag is set, which is the screen share that
        // triggers the pick.
        RealtimeSessionRecord session{"sess-1", "ws_a", "c_av", {true, false, true, false}, {}};
        app.call.host.session = session;
        app.call.host.restored_continuation = ChatCallContinuation{"ws_a", "c_av", session.media, session.controls};
        app.call.host.restored_session_ready = true;
        restore_realtime_session(app, doc);
        // The pick runs off this thread, so the finishing step is retried until no pick is
        // pending.
        ASSERT_TRUE(welm_testing::eventually([&] {
            finish_restored_screen_share(app, doc);
            return !app.media.pending_screen_pick;
        }));
        // Without write permission the picker is never asked, yet the restore still fails the same
        // way.
        EXPECT_EQ(picks, may_write ? 1 : 0);
        EXPECT_FALSE(app.call.call_view.call_active);
        EXPECT_FALSE(app.call.call_view.sharing_screen);
        EXPECT_FALSE(app.call.host.session_live);
        EXPECT_FALSE(app.media.call_media->screen_capture || app.media.call_media->screen_sender);
        // Exactly one host request goes out, the failure notice carrying the session id.
        ASSERT_EQ(app.call.host.host_requests.size(), 1u);
        EXPECT_EQ(app.call.host.host_requests.back().payload, HostRequestPayload(RestoreFailureNotice{"sess-1"}));
    }
}

TEST(Sync, HostRequestNumbersSaturate) {
    HostBridge bridge;
    // The counter starts at zero and the first request is numbered 1.
    EXPECT_EQ(next_host_request(bridge, SessionLiveNotice{"s"}).number, 1u);
    // At the maximum the next number stays at the maximum instead of wrapping to zero.
    bridge.request_counter = std::numeric_limits<std::uint64_t>::max();
    const HostRequest last = next_host_request(bridge, SessionLiveNotice{"s"});
    EXPECT_EQ(last.number, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(last.application_id, "so.welm.chat");
}

// Drafts are keyed as user::channel. A new app's first frame moves the local user's draft into its
// own store and composer, and clears both entries in the shared document, including another
// user's.
TEST(Sync, DraftsLeftInTheSharedDocumentMoveToThisCopyAtTheFirstFrame) {
    automerge_doc::Document doc = make_doc();
    ChatApp app = live_app();
    app.sync(doc);
    ASSERT_EQ(app.selection.selected_channel, "c_general");
    ASSERT_TRUE(set_draft(doc, "u_me::c_general", "my password is hunter2").has_value());
    ASSERT_TRUE(set_draft(doc, "u_ann::c_general", "ann's").has_value());

    ChatApp restarted = live_app();
    restarted.sync(doc);
    EXPECT_EQ(restarted.inputs.drafts.get("u_me::c_general"), "my password is hunter2");
    EXPECT_EQ(restarted.inputs.composer.text(), "my password is hunter2");
    EXPECT_EQ(read_draft(doc, "u_me::c_general"), "");
    EXPECT_EQ(read_draft(doc, "u_ann::c_general"), "");
}

TEST(Sync, HowTheCopiesStandReachesTheView) {
    namespace R = replication;
    automerge_doc::Document doc = make_doc();
    ChatApp app = live_app();
    app.sync(doc);
    const auto roots = [&] {
        std::vector<welm_actions::Resource> out;
        app.root_resources(doc, out);
        return out;
    };
    const std::vector<welm_actions::Resource> alone = roots();
    // Before any peer is published, no sync resource is listed.
    EXPECT_TRUE(std::none_of(alone.begin(), alone.end(), [](const auto& r) { return r.address == kSyncResource; }));

    const std::string near(64, 'a');
    const std::string far(64, 'b');
    // One peer connected and one connecting, plus a notice; both go into global replication
    // status, not the document.
    R::publish_peers({{near, R::PeerLink::Connected, 0}, {far, R::PeerLink::Connecting, 0}});
    R::post_notice("A change from bbbbbbbbbbbb was refused");
    // A status change bumps the visible revision so the view knows to redraw.
    const std::uint64_t drawn = app.memory.visible_revision;
    app.sync(doc);
    EXPECT_GT(app.memory.visible_revision, drawn);
    EXPECT_EQ(shown_notice(app.memory.sync_status, std::chrono::steady_clock::now()),
              "A change from bbbbbbbbbbbb was refused");
    // The notice shows only until kNoticeShown has passed, which is why steady frames stay needed
    // while it counts down.
    EXPECT_FALSE(shown_notice(app.memory.sync_status, std::chrono::steady_clock::now() + kNoticeShown));
    EXPECT_TRUE(app.needs_steady_frames());

    const std::vector<welm_actions::Resource> listed = roots();
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed.back().kind, "chat.people");
    // The sync resource sits just before the people resource at the end of the list.
    const welm_actions::Resource& sync = listed[listed.size() - 2];
    EXPECT_EQ(sync.address, kSyncResource);
    // The label counts connected peers over all published peers: one of two here.
    EXPECT_EQ(sync.label, "Copies: 1 of 2 connected");
    ASSERT_EQ(sync.children.size(), 2u);
    // Child addresses carry the full peer id, while labels show only its first eight characters
    // and the link state.
    EXPECT_EQ(sync.children[0].address, "chat.peer:" + near);
    EXPECT_EQ(sync.children[0].label, "aaaaaaaa \xC2\xB7 connected");
    EXPECT_EQ(sync.children[1].label, "bbbbbbbb \xC2\xB7 connecting");
    EXPECT_EQ(copies_summary(app.memory.sync_status), "1 of 2 copies connected");
    welm_actions::Resource at;
    ASSERT_TRUE(app.resource_at(doc, kSyncResource, at));
    EXPECT_EQ(at.label, sync.label);

    // Once status ends, the next frame drops the sync resource, so resource_at finds nothing at
    // its address.
    R::end_status();
    app.sync(doc);
    EXPECT_FALSE(app.resource_at(doc, kSyncResource, at));
}

TEST(SyncStatus, APeerIsConnectedConnectingOrLastSeen) {
    namespace R = replication;
    // The old value is copied because setenv may invalidate the pointer getenv returned; a null
    // pointer means TZ was unset and is restored as unset.
    const char* tz = getenv("TZ");
    const std::string kept = tz != nullptr ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const std::int64_t now = 1782477600;  // 2026-06-26 12:40
    const struct {
        R::PeerLink link;
        std::int64_t last_seen;
        std::string text;
    } cases[] = {
        {R::PeerLink::Connected, 0, "connected"},
        {R::PeerLink::Connected, 1782464700, "connected"},
        {R::PeerLink::Connecting, 0, "connecting"},
        {R::PeerLink::Away, 1782464700, "last seen 09:05"},
        {R::PeerLink::Away, 1782431940, "last seen 25 Jun 23:59"},
        {R::PeerLink::Away, 0, "connecting"},
    };
    // Connected wins whatever last_seen holds, and Away with last_seen 0 falls back to connecting.
    // An Away time 12,900 seconds before now is the same day and shows 09:05. One 45,660 seconds
    // before now crosses midnight, so the day and month are added, at 23:59.
    for (const auto& c : cases) {
        EXPECT_EQ(peer_state_text(R::PeerStatus{"id", c.link, c.last_seen}, now), c.text);
    }
    if (tz != nullptr) {
        setenv("TZ", kept.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
}  // namespace chat
