/*
 * Drives start_screen_share and stop_screen_share against a fake desktop portal, with a counting
 * fake opener and a simulated transport. App holds the share state that each start or stop reads
 * and updates in place: the optional capture and sender, the transport's published kinds and the
 * number of openings. The tests check that a start replaces capture and sender and publishes
 * Screen once. They also check that a failed pick, a missing write permission or a failing opener
 * leaves the earlier state as it was, and that stop unpublishes only Screen.
 */
#include "media/screen_share.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop_portal/tests/fake_portal_process.h"

namespace chat {
namespace {

using namespace std::chrono_literals;
using desktop_portal::test::FakePortal;

// Stands in for the screen pipeline: which node it was opened for, and which opening it was.
struct FakeCapture {
    std::uint32_t node_id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Holds App::openings as it was when this capture was made, so a test can tell which start
    // produced the capture now held.
    int opening = 0;
};

// The share state of an application, with the real loopback transport.
struct App {
    bool write_permitted = true;
    bool opener_fails = false;
    int openings = 0;
    ScreenSourcePicker picker = pick_screen_source;
    // The lambda captures this, so each App must stay where it was built; a copy's opener would
    // still count openings on the original.
    ScreenCaptureOpener<FakeCapture> opener = [this](std::uint32_t node, std::uint32_t width, std::uint32_t height) {
        ++openings;
        // Every call is counted, failed ones included, which is why a failing second start leaves
        // openings at 2.
        return opener_fails ? std::nullopt : std::optional<FakeCapture>(FakeCapture{node, width, height, openings});
    };
    std::optional<FakeCapture> capture;
    std::optional<welm_callstream::VideoStreamSender> sender;
    SimulatedMediaTransport transport;

    bool start() {
        return start_screen_share(ScreenShareContext<FakeCapture>{
            write_permitted, picker, opener, capture, sender, transport});
    }
    void stop() { stop_screen_share(capture, sender, transport); }
    const std::vector<MediaKind>& published() const { return transport.bookkeeping().published_kinds(); }
};

// The calls the fake portal records for one pick, with generated handles shown as placeholders.
const std::vector<std::string> kExchange = {
    "CreateSession handle_token=<token> session_handle_token=<token>",
    "SelectSources session=<session> handle_token=<token> types=uint32 3 multiple=false cursor_mode=uint32 2 "
    "persist_mode=uint32 0",
    "Start session=<session> parent='' handle_token=<token>",
};

TEST(ScreenShare, SharesThePickedNodeAndReplacesItOnANewStart) {
    auto fake = FakePortal::start("ok");
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(pick_screen_source(), (ScreenSource{42, 1280, 960}));
    EXPECT_EQ(fake->calls(), kExchange);

    App app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.capture.has_value());
    EXPECT_EQ(app.capture->node_id, 42u);
    EXPECT_EQ(app.capture->width, 1280u);
    EXPECT_EQ(app.capture->height, 960u);
    ASSERT_TRUE(app.sender.has_value());
    EXPECT_EQ(app.sender->width(), 1280u);
    EXPECT_EQ(app.sender->height(), 960u);
    EXPECT_EQ(app.published(), std::vector<MediaKind>{MediaKind::Screen});

    // Starting again runs a new exchange and replaces capture and sender; Screen stays published once.
    ASSERT_TRUE(app.start());
    // The second start opened again, so the capture now held is the one from opening 2.
    EXPECT_EQ(app.capture->opening, 2);
    EXPECT_TRUE(app.sender.has_value());
    EXPECT_EQ(app.published(), std::vector<MediaKind>{MediaKind::Screen});
    // Three exchanges: the direct pick above, then one for each start.
    EXPECT_EQ(fake->calls().size(), 3 * kExchange.size());

    app.stop();
    EXPECT_FALSE(app.capture.has_value());
    EXPECT_FALSE(app.sender.has_value());
    EXPECT_TRUE(app.published().empty());
}

TEST(ScreenShare, NothingPickedStartsNothing) {
    struct Case {
        const char* mode;  // the fake portal's, or none on the bus
        std::chrono::milliseconds limit;
    };
    // Each case must finish within 10 s; the silent case gets a 400 ms pick limit so that its
    // start ends well before that. A null mode starts no fake portal at all.
    for (const Case c : {Case{"cancel", 10s}, Case{"empty", 10s}, Case{"silent", 400ms}, Case{nullptr, 10s}}) {
        SCOPED_TRACE(c.mode != nullptr ? c.mode : "no portal");
        std::unique_ptr<FakePortal> fake;
        if (c.mode != nullptr) {
            fake = FakePortal::start(c.mode);
            ASSERT_NE(fake, nullptr);
        }
        App app;
        app.picker = [&] { return pick_screen_source_within(c.limit); };
        // Camera is published first, so the test can show that a failed start leaves other
        // published kinds alone.
        app.transport.publish_kind(MediaKind::Camera);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(app.start());
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
        EXPECT_EQ(app.openings, 0);
        EXPECT_FALSE(app.capture.has_value());
        EXPECT_FALSE(app.sender.has_value());
        EXPECT_EQ(app.published(), std::vector<MediaKind>{MediaKind::Camera});
    }
}

TEST(ScreenShare, WithoutWritePermissionNoDialogIsShown) {
    auto fake = FakePortal::start("ok");
    ASSERT_NE(fake, nullptr);
    App app;
    app.write_permitted = false;
    EXPECT_FALSE(app.start());
    // The permission check comes before the pick, so the portal receives no call at all.
    EXPECT_TRUE(fake->calls().empty());
    EXPECT_EQ(app.openings, 0);
    EXPECT_TRUE(app.published().empty());
}

TEST(ScreenShare, APipelineThatCannotOpenLeavesTheShareAsItWas) {
    auto fake = FakePortal::start("ok");
    ASSERT_NE(fake, nullptr);
    App app;
    ASSERT_TRUE(app.start());
    // From here the opener fails: the capture from opening 1, its sender and the published Screen
    // must all stay in place.
    app.opener_fails = true;
    EXPECT_FALSE(app.start());
    EXPECT_EQ(app.openings, 2);
    ASSERT_TRUE(app.capture.has_value());
    EXPECT_EQ(app.capture->opening, 1);
    EXPECT_TRUE(app.sender.has_value());
    EXPECT_EQ(app.published(), std::vector<MediaKind>{MediaKind::Screen});

    // The same failure from an empty state publishes nothing and leaves capture and sender unset.
    App fresh;
    fresh.opener_fails = true;
    EXPECT_FALSE(fresh.start());
    EXPECT_FALSE(fresh.capture.has_value());
    EXPECT_FALSE(fresh.sender.has_value());
    EXPECT_TRUE(fresh.published().empty());
}

TEST(ScreenShare, StoppingWithNothingSharedOnlyUnpublishesTheScreen) {
    App app;
    // Screen is published by hand with no capture or sender; stop still removes it and keeps
    // Camera.
    app.transport.publish_kind(MediaKind::Camera);
    app.transport.publish_kind(MediaKind::Screen);
    app.stop();
    EXPECT_FALSE(app.capture.has_value());
    EXPECT_FALSE(app.sender.has_value());
    EXPECT_EQ(app.published(), std::vector<MediaKind>{MediaKind::Camera});
}

}  // namespace
}  // namespace chat
