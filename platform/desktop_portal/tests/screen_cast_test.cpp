/*
 * Runs request_screen_cast against a FakePortal child started in one mode per case, and checks
 * both the result and the calls the fake recorded. Each test makes its own Runtime. The expected
 * call lines below are compared exactly, order included.
 */
#include "desktop_portal/screen_cast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop_portal/tests/fake_portal_process.h"

namespace desktop_portal {
namespace {

using namespace std::chrono_literals;
using test::FakePortal;

// Each session's requests arrive in this order: create, select, start.
const std::string kCreate = "CreateSession handle_token=<token> session_handle_token=<token>";
const std::string kSelect =
    "SelectSources session=<session> handle_token=<token> types=uint32 3 multiple=false cursor_mode=uint32 2 "
    "persist_mode=uint32 0";
const std::string kStart = "Start session=<session> parent='' handle_token=<token>";
const std::string kClose = "Close session=<session>";

TEST(ScreenCast, GivesTheFirstStreamsNodeWithFreshTokensEveryTime) {
    auto fake = FakePortal::start("ok");
    ASSERT_NE(fake, nullptr);
    Runtime runtime;
    // The fake refuses a token it has seen, so the second run checks that tokens are fresh.
    for (int run = 0; run < 2; ++run) {
        auto node = request_screen_cast(runtime, ScreenCastOptions{}, 10s);
        ASSERT_TRUE(node.has_value()) << node.error().message;
        EXPECT_EQ(node.value(), 42u);
    }
    // The sessions stay open with the connection that made them: their streams live with them.
    EXPECT_EQ(fake->wait_for_calls(7, 300ms),
              (std::vector<std::string>{kCreate, kSelect, kStart, kCreate, kSelect, kStart}));
}

TEST(ScreenCast, RefusalsEndTheExchangeAndCloseTheSession) {
    struct Case {
        const char* mode;
        Error::Kind kind;
    };
    // "cancel" must surface as Cancelled and "empty" as NoStream; SCOPED_TRACE labels any failure
    // with the mode.
    for (const Case c : {Case{"cancel", Error::Kind::Cancelled}, Case{"empty", Error::Kind::NoStream}}) {
        SCOPED_TRACE(c.mode);
        auto fake = FakePortal::start(c.mode);
        ASSERT_NE(fake, nullptr);
        Runtime runtime;
        auto node = request_screen_cast(runtime, ScreenCastOptions{}, 10s);
        ASSERT_FALSE(node.has_value());
        EXPECT_EQ(node.error().kind, c.kind) << node.error().message;
        // A Close must follow Start in both modes.
        EXPECT_EQ(fake->wait_for_calls(4, 5s), (std::vector<std::string>{kCreate, kSelect, kStart, kClose}));
    }
}

TEST(ScreenCast, APortalThatNeverAnswersEndsAtTheTimeLimit) {
    auto fake = FakePortal::start("silent");
    ASSERT_NE(fake, nullptr);
    Runtime runtime;
    const auto began = std::chrono::steady_clock::now();
    auto node = request_screen_cast(runtime, ScreenCastOptions{}, 400ms);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(node.has_value());
    EXPECT_EQ(node.error().kind, Error::Kind::TimedOut) << node.error().message;
    // The call may not return before its 400 ms limit, and must not take anywhere near 10 s.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 10s);
    // The dialog left open is taken away.
    EXPECT_EQ(fake->wait_for_calls(4, 5s), (std::vector<std::string>{kCreate, kSelect, kStart, kClose}));
}

// No fake is started here, so the portal name has no owner, and the bus's ServiceUnknown error
// must come through in the message.
TEST(ScreenCast, NoPortalOnTheBusIsABusError) {
    Runtime runtime;
    auto node = request_screen_cast(runtime, ScreenCastOptions{}, 10s);
    ASSERT_FALSE(node.has_value());
    EXPECT_EQ(node.error().kind, Error::Kind::Bus);
    EXPECT_NE(node.error().message.find("ServiceUnknown"), std::string::npos) << node.error().message;
}

}  // namespace
}  // namespace desktop_portal
