// Carrying a call across a restart, and the requests and events of the realtime host.
#include "app/chat_app.h"
#include "app/continuity.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/sync.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "doc/structure.h"
#include "welm_testing/eventually.h"

namespace chat {
namespace {

using namespace chat::testing;
namespace rt = welm_ui::realtime;

rt::SavedState json_state(std::string_view text) {
    return rt::SavedState{rt::SavedState::Format::Json, std::vector<std::uint8_t>(text.begin(), text.end())};
}

std::string text_of(const rt::SavedState& state) { return std::string(state.bytes.begin(), state.bytes.end()); }

// A live app over the small world, in a call in the voice channel "c_av" of "ws_a".
struct InCall {
    automerge_doc::Document doc = make_doc();
    ChatApp app = live_app();

    InCall() {
        small_world(doc);
        EXPECT_TRUE(write_channel(doc, "c_bv", "ws_b", "", "Beta voice", "", true, 1).has_value());
        app.selection.selected_workspace = "ws_a";
        refresh_view_model(app, doc);
        open_call_view(app.call.call_view, "c_av");
        app.call.call_view.muted = true;
        app.call.call_view.camera_off = false;
        app.call.call_view.sharing_screen = true;
    }
};

rt::HostEvent outcome(rt::RequestOutcome::Kind kind, std::string handle = {}) {
    return rt::HostEvent{rt::kRequestOutcomeEvent, rt::RequestOutcome{kind, std::move(handle)}};
}
rt::HostEvent lifecycle(rt::SessionLifecycle detail) {
    return rt::HostEvent{rt::kSessionLifecycleEvent, std::move(detail)};
}

TEST(Continuity, SaveAndRestoreRoundTrip) {
    InCall c;
    const std::optional<rt::SavedState> saved = save_call_continuation(c.app);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->format, rt::SavedState::Format::Json);
    EXPECT_EQ(text_of(*saved),
              R"({"workspace_id":"ws_a","channel_id":"c_av",)"
              R"("media":{"microphone":true,"camera":true,"screen_share":true,"share_audio":false},)"
              R"("controls":{"microphone_muted":true,"camera_muted":false,"screen_share_paused":false,)"
              R"("share_audio_muted":true}})");

    ChatApp restarted = live_app();
    ASSERT_TRUE(restarted.restore_call_continuation(*saved, c.doc));
    EXPECT_EQ(restarted.call.host.restored_continuation, active_call_channel(c.app));
    EXPECT_FALSE(restarted.call.call_view.call_active);  // resumed only when the framework reports the session

    // Outside a call there is nothing to save and no session to ask for.
    ChatApp idle = live_app();
    idle.view.channels = c.app.view.channels;
    EXPECT_FALSE(save_call_continuation(idle));
    EXPECT_TRUE(realtime_session(idle).empty());
    // A call whose channel is not a voice channel of the view model is not saved either.
    open_call_view(idle.call.call_view, "c_a1");
    EXPECT_FALSE(save_call_continuation(idle));
}

TEST(Continuity, RestoreRefusesWhatItCannotTrust) {
    InCall c;
    const std::string good = text_of(*save_call_continuation(c.app));
    auto with = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        const char* name;
        rt::SavedState state;
    } cases[] = {
        {"not marked as JSON", rt::SavedState{rt::SavedState::Format::Binary, json_state(good).bytes}},
        {"not JSON", json_state("{\"workspace_id\":")},
        {"empty", json_state("")},
        {"unknown key", json_state(with("{\"workspace_id\"", "{\"x\":1,\"workspace_id\""))},
        {"shared audio", json_state(with("\"share_audio\":false", "\"share_audio\":true"))},
        {"no microphone", json_state(with("\"microphone\":true", "\"microphone\":false"))},
        {"channel id of 257 bytes", json_state(with("c_av", std::string(257, 'c')))},
        {"bad id character", json_state(with("c_av", "c av"))},
        {"unknown channel", json_state(with("c_av", "c_gone"))},
        {"text channel", json_state(with("c_av", "c_a1"))},
        {"voice channel of another workspace", json_state(with("c_av", "c_bv"))},
    };
    for (const auto& k : cases) {
        ChatApp app = live_app();
        const ChatCallContinuation earlier{"ws_b", "c_bv", {true}, {}};
        app.call.host.restored_continuation = earlier;
        EXPECT_FALSE(app.restore_call_continuation(k.state, c.doc)) << k.name;
        EXPECT_EQ(app.call.host.restored_continuation, earlier) << k.name;
    }
    // The voice channel of ws_b is accepted under its own workspace.
    ChatApp app = live_app();
    EXPECT_TRUE(app.restore_call_continuation(json_state(with("\"ws_a\",\"channel_id\":\"c_av\"",
                                                              "\"ws_b\",\"channel_id\":\"c_bv\"")),
                                              c.doc));
}

TEST(Continuity, HostRequestsAreQueuedNumberedAndHandedOverOnce) {
    InCall c;
    ChatApp& app = c.app;
    std::vector<HostRequest> first = app.realtime_session();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].number, 1u);
    EXPECT_EQ(first[0].application_id, "so.welm.chat");
    const RealtimeSessionRecord record = realtime_session_record(*active_call_channel(app));
    EXPECT_EQ(record.session, "welm.chat");
    EXPECT_EQ(first[0].payload, HostRequestPayload(SessionStart{record}));
    // Asked for already: nothing more, and the list was handed over.
    EXPECT_TRUE(app.realtime_session().empty());

    // Refused: asked for again on the next turn.
    app.handle_realtime_host_event(outcome(rt::RequestOutcome::Kind::Refused));
    std::vector<HostRequest> again = app.realtime_session();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].number, 2u);

    // Granted: the handle is kept and no start is queued any more.
    app.handle_realtime_host_event(outcome(rt::RequestOutcome::Kind::Granted, "local-1"));
    EXPECT_EQ(app.call.host.session_handle, "local-1");
    EXPECT_FALSE(app.call.host.session_requested);
    EXPECT_TRUE(app.realtime_session().empty());

    // Events of another kind change nothing.
    app.handle_realtime_host_event(rt::HostEvent{17, rt::RequestOutcome{rt::RequestOutcome::Kind::Restored, {}}});
    EXPECT_FALSE(app.call.host.restored_session_ready);

    HostBridge bridge;
    EXPECT_EQ(next_host_request(bridge, SessionLiveNotice{"s"}).number, 1u);
    EXPECT_EQ(next_host_request(bridge, SessionLiveNotice{"s"}).number, 2u);
    EXPECT_EQ(next_host_request(bridge, SessionLiveNotice{"s"}).number, 3u);
    bridge.request_counter = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(next_host_request(bridge, SessionLiveNotice{"s"}).number, std::numeric_limits<std::uint64_t>::max());
}

TEST(Continuity, RestoredSessionGoesLiveAndAnswersUpdates) {
    InCall c;
    const rt::SavedState saved = *save_call_continuation(c.app);
    ChatApp app = live_app();
    ASSERT_TRUE(app.restore_call_continuation(saved, c.doc));
    const ChatCallContinuation kept = *app.call.host.restored_continuation;
    app.media.screen_source_picker = [] { return std::optional<ScreenSource>{}; };  // no screen to share again

    // An announcement of another application, or one that is not restorable, is ignored.
    rt::SessionAnnounced announced{"other.app", "sess-9", kept.workspace_id, kept.channel_id, kept.media,
                                   kept.controls};
    app.handle_realtime_host_event(lifecycle(announced));
    EXPECT_FALSE(app.call.host.session);
    announced.application = "welm.chat";
    announced.media.microphone = false;
    app.handle_realtime_host_event(lifecycle(announced));
    EXPECT_FALSE(app.call.host.session);
    announced.media.microphone = true;
    app.handle_realtime_host_event(lifecycle(announced));
    ASSERT_TRUE(app.call.host.session);
    EXPECT_EQ(app.call.host.session->session, "sess-9");
    EXPECT_FALSE(session_differs(app.call.host.session, app.call.host.restored_continuation));

    // Updates: answered only for our session and with texts.
    app.handle_realtime_host_event(lifecycle(rt::SessionUpdated{"sess-9", {}}));
    app.handle_realtime_host_event(lifecycle(rt::SessionUpdated{"sess-other", {"a"}}));
    app.handle_realtime_host_event(lifecycle(rt::SessionUpdated{"sess-9", {"a", "b"}}));
    ASSERT_EQ(app.call.host.host_requests.size(), 1u);
    EXPECT_EQ(app.call.host.host_requests[0].payload,
              HostRequestPayload(SessionAnswer{"sess-9", {"a", "b"}}));

    // The restored session is reported; sync's restore step resumes the call and asks for the
    // screen, which the picker does not find, so the restore fails and the host is told.
    app.handle_realtime_host_event(outcome(rt::RequestOutcome::Kind::Restored));
    EXPECT_TRUE(app.call.host.restored_session_ready);
    restore_realtime_session(app, c.doc);
    EXPECT_TRUE(app.call.call_view.call_active) << "while the screen is picked";
    EXPECT_TRUE(welm_testing::eventually([&] {
        finish_restored_screen_share(app, c.doc);
        return !app.media.pending_screen_pick;
    }));
    EXPECT_FALSE(app.call.call_view.call_active);
    ASSERT_EQ(app.call.host.host_requests.size(), 2u);
    EXPECT_EQ(app.call.host.host_requests[1].payload, HostRequestPayload(RestoreFailureNotice{"sess-9"}));

    // Without the screen in the session the call resumes and the next turn sends the live notice.
    ChatApp quiet = live_app();
    ChatCallContinuation plain = kept;
    plain.media.screen_share = false;
    quiet.call.host.restored_continuation = plain;
    announced.media = plain.media;
    quiet.handle_realtime_host_event(lifecycle(announced));
    quiet.handle_realtime_host_event(outcome(rt::RequestOutcome::Kind::Restored));
    restore_realtime_session(quiet, c.doc);
    EXPECT_TRUE(quiet.call.call_view.call_active);
    EXPECT_EQ(quiet.call.call_view.call_channel, "c_av");
    EXPECT_TRUE(quiet.call.call_view.muted);
    EXPECT_EQ(quiet.call.host.session_handle, "sess-9");
    const std::vector<HostRequest> live = quiet.realtime_session();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].payload, HostRequestPayload(SessionLiveNotice{"sess-9"}));
    EXPECT_TRUE(quiet.realtime_session().empty());

    // An end of another session is ignored; the end of ours asks sync to leave.
    quiet.handle_realtime_host_event(lifecycle(rt::SessionEnded{"sess-other"}));
    EXPECT_FALSE(quiet.call.host.pending_leave_request);
    quiet.handle_realtime_host_event(lifecycle(rt::SessionEnded{"sess-9"}));
    EXPECT_EQ(quiet.call.host.pending_leave_request, "sess-9");
    quiet.handle_realtime_host_event(lifecycle(rt::SessionRecordWithdrawn{"sess-9"}));
    EXPECT_FALSE(quiet.call.host.session);
    quiet.handle_realtime_host_event(lifecycle(rt::SessionHandleWithdrawn{"sess-9"}));
    EXPECT_FALSE(quiet.call.host.session_handle);
}

}  // namespace
}  // namespace chat
