// A restored call that shares the screen: the desktop's dialog runs while the window goes on,
// and its answer comes back through sync.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/call_media.h"
#include "app/chat_app.h"
#include "app/continuity.h"
#include "app/sync.h"
#include "app/tests/app_test_support.h"
#include "app/view_model.h"
#include "desktop_portal/tests/fake_portal_process.h"
#include "media/pipelines.h"
#include "welm_testing/eventually.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using namespace chat::testing;
using desktop_portal::test::FakePortal;
namespace rt = welm_ui::realtime;

// A test picture stream standing in for the PipeWire node the portal named.
std::optional<VideoCapture> test_screen(std::uint32_t width, std::uint32_t height) {
    auto launched = launch_capture_pipeline(
        "videotestsrc is-live=true ! video/x-raw,format=RGBA,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) +
        " ! appsink name=sink sync=false max-buffers=2 drop=true");
    if (!launched) return std::nullopt;
    return VideoCapture{std::move(launched->pipeline), std::move(launched->sink), width, height};
}

// A window restarted after a call in "c_av" that shared the screen, the session just reported as
// restored by the framework.
struct Restarted {
    automerge_doc::Document doc = make_doc();
    ChatApp app = live_app();
    std::vector<std::uint32_t> opened_nodes;

    explicit Restarted(std::chrono::milliseconds portal_limit) {
        small_world(doc);
        ChatApp before = live_app();
        before.selection.selected_workspace = "ws_a";
        refresh_view_model(before, doc);
        open_call_view(before.call.call_view, "c_av");
        before.call.call_view.sharing_screen = true;
        const rt::SavedState saved = *save_call_continuation(before);

        EXPECT_TRUE(app.restore_call_continuation(saved, doc));
        app.media.screen_source_picker = [portal_limit] {
            return pick_screen_source_within(portal_limit);
        };
        app.media.call_media->screen_capture_opener = [this](std::uint32_t node, std::uint32_t width,
                                           std::uint32_t height) {
            opened_nodes.push_back(node);
            return test_screen(width, height);
        };
        const ChatCallContinuation kept = *app.call.host.restored_continuation;
        app.handle_realtime_host_event(
            rt::HostEvent{rt::kSessionLifecycleEvent,
                          rt::SessionAnnounced{"welm.chat", "sess-1", kept.workspace_id,
                                               kept.channel_id, kept.media, kept.controls}});
        app.handle_realtime_host_event(rt::HostEvent{
            rt::kRequestOutcomeEvent, rt::RequestOutcome{rt::RequestOutcome::Kind::Restored, {}}});
    }

    bool failure_notified() const {
        for (const HostRequest& request : app.call.host.host_requests) {
            if (request.payload == HostRequestPayload(RestoreFailureNotice{"sess-1"})) return true;
        }
        return false;
    }
};

TEST(RestoredScreenShare, TheDialogRunsWhileTheWindowGoesOn) {
    const struct {
        const char* mode;
        bool shares;
    } cases[] = {{"ok", true}, {"cancel", false}, {"silent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto fake = FakePortal::start(c.mode);
        ASSERT_NE(fake, nullptr);
        Restarted window(1500ms);

        // The frame that resumes the call comes back at once, with the call on and the pick under
        // way.
        window.app.sync(window.doc);
        EXPECT_TRUE(window.app.call.call_view.call_active);
        EXPECT_TRUE(window.app.media.pending_screen_pick);
        EXPECT_FALSE(window.app.call.host.session_live);
        EXPECT_TRUE(window.app.needs_steady_frames()) << "frames go on so the answer is taken";
        // The dialog is open (the portal was asked to start) while frames keep coming.
        EXPECT_GE(fake->wait_for_calls(3, 5s).size(), 3u);
        window.app.sync(window.doc);

        ASSERT_TRUE(welm_testing::eventually([&] {
            window.app.sync(window.doc);
            return !window.app.media.pending_screen_pick;
        }));
        EXPECT_EQ(window.app.call.call_view.sharing_screen, c.shares);
        EXPECT_EQ(window.app.call.host.session_live, c.shares);
        EXPECT_EQ(window.app.call.call_view.call_active, c.shares);
        EXPECT_EQ(window.failure_notified(), !c.shares);
        if (c.shares) {
            EXPECT_EQ(window.opened_nodes, std::vector<std::uint32_t>{42});
            EXPECT_TRUE(window.app.media.call_media->screen_capture && window.app.media.call_media->screen_sender);
            EXPECT_EQ(window.app.call.host.session_handle, "sess-1");
        }
    }
}

// The user leaves the restored call while the dialog is still open: the late answer starts
// nothing and tells the framework nothing.
TEST(RestoredScreenShare, AnAnswerForACallThatWasLeftIsDropped) {
    auto fake = FakePortal::start("ok");
    ASSERT_NE(fake, nullptr);
    Restarted window(5000ms);
    window.app.sync(window.doc);
    ASSERT_TRUE(window.app.media.pending_screen_pick);
    close_call_view(window.app.call.call_view);

    ASSERT_TRUE(welm_testing::eventually([&] {
        window.app.sync(window.doc);
        return !window.app.media.pending_screen_pick;
    }));
    EXPECT_TRUE(window.opened_nodes.empty());
    EXPECT_FALSE(window.app.call.call_view.sharing_screen || window.app.media.call_media->screen_capture);
    EXPECT_FALSE(window.failure_notified());
}

}  // namespace
}  // namespace chat
