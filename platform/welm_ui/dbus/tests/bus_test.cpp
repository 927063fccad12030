/*
 * Checks that dbus_text keeps valid input and repairs the rest, that ServiceThread runs tasks in
 * order on its own thread, and that session_bus_address treats an empty variable as no bus.
 */
#include "welm_ui/dbus/bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace welm_ui::dbus {
namespace {

TEST(DbusText, KeepsValidTextAndRepairsTheRest) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xc3\xa9 \xf0\x9f\x94\x8a", "caf\xc3\xa9 \xf0\x9f\x94\x8a"},
        {std::string("a\0b", 3),
         "a\xef\xbf\xbd"
         "b"},
        {"bad \xff end", "bad \xef\xbf\xbd end"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
    };
    // Every output must also be valid UTF-8 without NULs, the two properties dbus_text promises.
    for (const Case& c : cases) {
        const std::string got = dbus_text(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_TRUE(g_utf8_validate(got.c_str(), -1, nullptr));
        EXPECT_EQ(got.find('\0'), std::string::npos);
    }
}

TEST(ServiceThread, RunsTasksInOrderOnItsOwnThread) {
    std::vector<int> order;
    std::atomic<bool> on_thread{true};
    {
        ServiceThread thread;
        for (int i = 0; i < 5; ++i) {
            // A failed check only clears the flag, which is read after the thread has ended.
            thread.post([&, i] {
                if (!thread.is_current()) on_thread = false;
                if (g_main_context_get_thread_default() != thread.context()) on_thread = false;
                order.push_back(i);
            });
        }
        // Tasks run in posting order, so when this returns all five earlier tasks have run.
        thread.run_and_wait([&] { order.push_back(5); });
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        // The destructor posts its quit after this task, so it must still run before join returns.
        thread.post([&] { order.push_back(6); });
    }
    // Posted before the thread ended: still run.
    EXPECT_EQ(order.back(), 6);
    EXPECT_TRUE(on_thread);
}

TEST(SessionBusAddress, EmptyMeansNoBus) {
    // The variable is saved and restored, leaving the environment as it was.
    const char* saved = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string keep = saved != nullptr ? saved : "";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "", TRUE);
    EXPECT_FALSE(session_bus_address());
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/welm-test-bus", TRUE);
    EXPECT_EQ(session_bus_address(), "unix:path=/nonexistent/welm-test-bus");
    // A well-formed address with no bus behind it gives an error.
    EXPECT_FALSE(connect_bus(*session_bus_address()));
    if (saved != nullptr) {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), TRUE);
    } else {
        g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace welm_ui::dbus
