// A real window under Xvfb (started by tests/with-xvfb.sh): real input from xdotool reaches the
// application, frames are presented, a resize is followed, and SIGTERM closes the window
// cleanly.
#include <SDL.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/stand_in_document.h"
#include "support/test_widget.h"
#include "welm_ui/launch.h"
#include "welm_ui/loop_service.h"
#include "welm_ui/window.h"

namespace fs = std::filesystem;

namespace {

using namespace welm_ui;
using welm_ui::testing::TestWidget;

// Runs `command` through the shell and returns true only when it exits with status 0. Most callers
// ignore the result and rely on the event they wait for next.
bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Runs `command` with $W set to the test window's X id.
bool on_window(const std::string& command) {
    // The `[ -n "$W" ]` guard makes the whole command fail, without running `command`, when no
    // window named exactly "Chat" exists yet. `head -n 1` keeps only the first match.
    return sh("W=$(xdotool search --name '^Chat$' | head -n 1) && [ -n \"$W\" ] && " + command);
}

// Reads one pixel of a PNG as 0xRRGGBB. If the file cannot be read, it returns 0, which matches
// none of the expected colours in the checks below.
std::uint32_t screen_pixel(const fs::path& png, int x, int y) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    std::uint32_t value = 0;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const unsigned char* data = cairo_image_surface_get_data(image);
        // Cairo image surfaces hold 4 bytes per pixel, with rows `stride` bytes apart. For (396,
        // 4) that is byte 4 * stride + 1584. The mask drops the alpha byte, so only the colour is
        // compared.
        value = *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(image) + x * 4) &
                0xFFFFFF;
    }
    cairo_surface_destroy(image);
    return value;
}

TEST(RealWindow, InputReachesTheApplicationAndFramesArePresented) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through tests/with-xvfb.sh";
    // The process id keeps the names of simultaneous runs from colliding.
    const fs::path shot = fs::temp_directory_path() / ("welm_ui_x11_" + std::to_string(::getpid()) + ".png");

    // This is written on the loop's thread (build_app, on_release) and read on the driver thread.
    // It is cleared at release, so the driver's polls stop using a widget that is going away.
    std::atomic<TestWidget*> widget{nullptr};
    // Set once launch::run has returned, so a driver still waiting for the first frames gives up
    // instead of blocking the join.
    std::atomic<bool> finished{false};
    std::string driver;
    // Written only by the driver thread and read by the main thread after driver_thread.join().
    std::uint32_t before_bg = 0, before_child = 0, after_bg = 0, after_child = 0;
    std::vector<std::string> failures;

    // Polls up to 500 times, 10 ms apart (about 5 s), for an exact string anywhere in a copy of
    // the widget's event log. On a timeout it records a failure and returns false, and the driver
    // goes on with its next step.
    const auto wait_for = [&](const std::string& wanted) {
        for (int i = 0; i < 500; ++i) {
            TestWidget* w = widget.load();
            if (w != nullptr) {
                for (const auto& e : w->events_copy()) {
                    if (e == wanted) return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        failures.push_back("no event '" + wanted + "'");
        return false;
    };

    std::thread driver_thread([&] {
        // Nothing is sent until at least two frames have been drawn. The first screenshot then
        // shows painted content.
        while (widget.load() == nullptr || widget.load()->draws < 2) {
            if (finished.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The pixels read are near the top-right corner of the 400x300 window (396, 4) and at its
        // centre (200, 150).
        on_window("import -window \"$W\" png:" + shot.string());
        before_bg = screen_pixel(shot, 396, 4);
        before_child = screen_pixel(shot, 200, 150);

        // Each action is followed by the event string the application should log for it. X button
        // 1 is expected as button 0, button 3 as button 1, and button 4 (a wheel step) as a
        // one-line scroll.
        on_window("xdotool mousemove --window \"$W\" 100 80");
        wait_for("move 100,80");
        sh("xdotool click 1");
        wait_for("button 0 up");
        sh("xdotool click 3");
        wait_for("button 1 up");
        sh("xdotool click 4");
        wait_for("scroll lines 0.00,1.00");
        // Only the last typed key, 'b', is awaited. Its arrival implies that 'a' came first.
        sh("xdotool type ab");
        wait_for("key char 'b' down mods=0");
        sh("xdotool key Escape");
        wait_for("key named 42 up mods=0");
        sh("xdotool key shift+Tab");
        wait_for("key named 15 down mods=4");
        sh("xdotool key ctrl+a");
        wait_for("key char 'a' down mods=32");

        // After the resize to 500x350, the same two spots move with the window: the corner is
        // (496, 4) and the centre is (250, 175).
        on_window("xdotool windowsize \"$W\" 500 350");
        // The code waits for two more draws after the resize event, so the screenshot shows frames
        // drawn at the new size.
        if (wait_for("resize 500x350")) {
            const int draws = widget.load()->draws;
            while (widget.load()->draws < draws + 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            on_window("import -window \"$W\" png:" + shot.string());
            after_bg = screen_pixel(shot, 496, 4);
            after_child = screen_pixel(shot, 250, 175);
        }
        // The process is asked to end, as a desktop session does.
        ::kill(::getpid(), SIGTERM);
    });

    // launch::run is given an application id, a persistence opener, a default size and an
    // application builder.
    launch::LaunchConfig config;
    config.application_id = "so.welm.test";
    welm_ui::testing::StandInStore* store = nullptr;
    // Hands the launcher a StandInStore and keeps a raw pointer to it. The final check on `store`
    // shows the launcher asked for persistence.
    config.open_persistence = [&](std::string_view, const PersistOptions&) -> OpenedStore {
        auto s = std::make_unique<welm_ui::testing::StandInStore>();
        store = s.get();
        return std::unique_ptr<DocumentStore>(std::move(s));
    };
    // The default 400x300 size is what the first pixel coordinates in the driver assume.
    config.default_window_size = [] { return launch::WindowSize{400, 300}; };
    std::vector<std::string> events;
    config.build_app = [&]() -> std::unique_ptr<widget::Widget> {
        auto w = std::make_unique<TestWidget>();
        // Records SDL's video driver name at the first sync. The test expects "x11", so it fails
        // if SDL picked another backend.
        w->on_sync = [&](TestWidget&) {
            if (driver.empty()) driver = SDL_GetCurrentVideoDriver();
        };
        // Copies the event log before the widget is destroyed and clears the shared pointer. The
        // log can then be checked after launch::run returns.
        w->on_release = [&, raw = w.get()] {
            events = raw->events;
            widget.store(nullptr);
        };
        widget.store(w.get());
        return w;
    };
    const std::vector<std::string> args = {"x11_test"};
    // Blocks until the window closes; here that happens through the driver's SIGTERM. A status of
    // 0 is expected for that close.
    const int status = launch::run(config, args);
    // Lets a driver that never saw two frames leave its wait loop, so the join cannot hang on it.
    finished.store(true);
    driver_thread.join();
    fs::remove(shot);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(driver, "x11");
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures) << "\n" << ::testing::PrintToString(events);
    EXPECT_EQ(before_bg, 0x336699u);
    EXPECT_EQ(before_child, 0xFF8000u);
    EXPECT_EQ(after_bg, 0x336699u);
    EXPECT_EQ(after_child, 0xFF8000u);
    ASSERT_FALSE(events.empty());
    // The last logged event must be the close caused by SIGTERM.
    EXPECT_EQ(events.back(), "close");
    ASSERT_NE(store, nullptr);
}

// A service of the loop: wakes without a frame of their own, a frame when the service acted, and
// every drawn frame told. The idle tick is long, so frames come only from events and services.
class RecordingService final : public launch::LoopService {
  public:
    // Logs the widget's sync count at each serve, or -1 when the app is not a TestWidget. It
    // returns `wants_frame` as the service's request for a frame.
    bool serve(launch::ServiceContext& context) override {
        const auto* w = dynamic_cast<const TestWidget*>(&context.app);
        std::lock_guard<std::mutex> lock(mutex);
        syncs_seen.push_back(w != nullptr ? w->syncs : -1);
        return wants_frame;
    }
    // Counts each frame the loop reports. The test compares this count with the widget's draws.
    void after_frame(launch::ServiceContext&) override { ++frames_told; }

    // Takes the lock because the loop's thread appends to `syncs_seen` while the driver reads it.
    std::size_t serves() {
        std::lock_guard<std::mutex> lock(mutex);
        return syncs_seen.size();
    }

    // Public so the driver can lock it while reading `syncs_seen` directly.
    std::mutex mutex;
    std::vector<int> syncs_seen;
    std::atomic<bool> wants_frame{false};
    std::atomic<int> frames_told{0};
};

TEST(RealWindow, ServicesAreServedBetweenFramesAndGetAFrameWhenTheyActed) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through tests/with-xvfb.sh";
    RecordingService service;
    std::atomic<TestWidget*> widget{nullptr};
    std::atomic<bool> finished{false};
    std::vector<std::string> failures;
    // Polls up to 1000 times, 10 ms apart (about 10 s). It re-evaluates `done` for its result, so
    // a condition met on the last sleep still counts.
    const auto wait_until = [&](const std::string& what, const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done()) failures.push_back("timed out: " + what);
        return done();
    };

    std::thread driver([&] {
        // Without first frames, the process is ended at once so run_window returns and the test
        // reports the timeout.
        if (!wait_until("the first frames",
                        [&] { return widget.load() != nullptr && widget.load()->syncs >= 2; })) {
            ::kill(::getpid(), SIGTERM);
            return;
        }
        // Let the window settle, then wake the services twice: served, and no frame between.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The serve count before the first wake: one request must produce at least one new serve.
        const std::size_t before = service.serves();
        launch::request_service();
        wait_until("a first serve", [&] { return service.serves() > before; });
        const std::size_t after_first = service.serves();
        // Twenty requests in a row may be served in fewer wakes. Only one further serve is
        // awaited.
        for (int i = 0; i < 20; ++i) launch::request_service();
        wait_until("a second serve", [&] { return service.serves() > after_first; });
        int between_first = 0, between_second = 0;
        {
            std::lock_guard<std::mutex> lock(service.mutex);
            // `after_first - 1` is the last serve logged after the first wake. If it and the
            // latest serve saw the same sync count (for example 3 and 3), no frame ran between
            // them.
            between_first = service.syncs_seen[after_first - 1];
            between_second = service.syncs_seen.back();
        }
        if (between_first != between_second) failures.push_back("a wake alone made a frame");
        // A service that acted gets its frame.
        const int syncs = widget.load()->syncs;
        service.wants_frame = true;
        launch::request_service();
        wait_until("the frame a service asked for", [&] { return widget.load()->syncs > syncs; });
        ::kill(::getpid(), SIGTERM);
    });

    launch::WindowOptions options;
    options.size = launch::WindowSize{320, 240};
    // A 30 s idle tick keeps timer frames out of the test. Any frame seen comes from an event or
    // from the service.
    options.idle_tick = std::chrono::milliseconds(30000);
    // The service is passed by pointer and outlives run_window.
    options.services = {&service};
    welm_ui::testing::StandInStore store;
    int draws = 0;
    const int status = launch::run_window(
        options,
        [&]() -> std::unique_ptr<widget::Widget> {
            auto w = std::make_unique<TestWidget>();
            w->on_release = [&, raw = w.get()] {
                // The draw count is taken at release and compared with `frames_told`. The loop
                // must report every drawn frame exactly once.
                draws = raw->draws;
                widget.store(nullptr);
            };
            widget.store(w.get());
            return w;
        },
        store);
    finished.store(true);
    driver.join();

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    EXPECT_EQ(service.frames_told.load(), draws);
}

// A stand-in store kept in a directory, where the layer keeps the window's place.
class DirectoryStore final : public welm_ui::testing::StandInStore {
  public:
    explicit DirectoryStore(fs::path dir) : dir_(std::move(dir)) {}
    // Always returns the directory, so the window layer finds its geometry file in `dir_`.
    std::optional<fs::path> data_directory() const override { return dir_; }

  private:
    fs::path dir_;
};

// The window's size as the X server has it: "WIDTHxHEIGHT", empty when it cannot be told.
std::string x_window_size() {
    // The file name carries the process id so simultaneous runs do not collide.
    const fs::path out = fs::temp_directory_path() / ("welm_ui_x11_size_" + std::to_string(::getpid()));
    std::string size;
    // `getwindowgeometry --shell` prints WIDTH= and HEIGHT= assignments. `eval` sets them, and the
    // echo writes, for example, "400x300" to the file.
    if (on_window("eval $(xdotool getwindowgeometry --shell \"$W\") && echo \"${WIDTH}x${HEIGHT}\" > " +
                  out.string())) {
        // Reads one whitespace-free token. `size` stays empty when the command failed and wrote
        // nothing.
        std::ifstream(out) >> size;
    }
    // Removed whether or not the command succeeded.
    fs::remove(out);
    return size;
}

// A kept place larger than the screen (1280 x 800 under with-xvfb.sh) opens at the default size,
// on the screen; one that fits opens as it was kept.
TEST(RealWindow, AKeptPlaceIsFittedToTheScreen) {
    // Each case writes a kept geometry, opens a window, reads its size from the X server, and
    // checks the geometry saved at close.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through tests/with-xvfb.sh";
    const fs::path dir = fs::temp_directory_path() / ("welm_ui_x11_kept_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The first case is far larger than the 1280x800 screen, so the 400x300 default is used. The
    // second (x -200, y 700, 700x500) fits in size but lies partly off screen, so it keeps 700x500
    // and must be moved onto the screen.
    const struct {
        const char* kept;
        const char* opens;
    } cases[] = {{"0 0 16384 16384", "400x300"}, {"-200 700 700 500", "700x500"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        // Writes the kept place in the layout the window layer reads: a header line, then "x y w
        // h".
        std::ofstream(dir / "window-geometry", std::ios::trunc) << "welm-window 1\n" << c.kept << "\n";
        std::atomic<TestWidget*> widget{nullptr};
        std::string seen;
        // Waits up to about 10 s for two draws. It then reads the size even on a timeout and
        // always ends the process, so run_window returns.
        std::thread driver([&] {
            for (int i = 0; i < 1000 && (widget.load() == nullptr || widget.load()->draws < 2); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            seen = x_window_size();
            ::kill(::getpid(), SIGTERM);
        });
        launch::WindowOptions options;
        options.size = launch::WindowSize{400, 300};
        DirectoryStore store(dir);
        const int status = launch::run_window(
            options,
            [&]() -> std::unique_ptr<widget::Widget> {
                auto w = std::make_unique<TestWidget>();
                w->on_release = [&] { widget.store(nullptr); };
                widget.store(w.get());
                return w;
            },
            store);
        // Joined after run_window returns, so `seen` is complete before it is checked.
        driver.join();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(seen, c.opens);
        // The place kept at the close lies on the screen.
        std::ifstream kept(dir / "window-geometry");
        std::string magic;
        int x = 0, y = 0, w = 0, h = 0;
        std::getline(kept, magic);
        // Reads the geometry saved at close, in the same layout written above.
        kept >> x >> y >> w >> h;
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), c.opens);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        // The saved box must lie within the 1280x800 screen. For the second case that forces y to
        // 300 or less.
        EXPECT_LE(x + w, 1280);
        EXPECT_LE(y + h, 800);
    }
    fs::remove_all(dir);
}

// An application that wants steady frames (a call) but has nothing new to show: its frames sync
// without painting, until it reports damage or input arrives.
class SteadyWidget final : public TestWidget {
  public:
    // Asks the loop for frames continuously, as a call would.
    bool needs_steady_frames() const override { return true; }
    // The loop asks this to decide whether a steady frame paints. It stays false until the test
    // sets `damaged`.
    bool has_damage() const override { return damaged.load(); }
    // Counts syncs separately from TestWidget's own counters, so frames that sync without drawing
    // can be told apart.
    void sync(automerge_doc::Document& doc) override {
        TestWidget::sync(doc);
        ++steady_syncs;
    }
    // Clears the damage on drawing, so one `damaged = true` should give exactly one paint.
    void draw(State& state, Painter& painter) override {
        TestWidget::draw(state, painter);
        damaged = false;
        ++steady_draws;
    }

    std::atomic<bool> damaged{false};
    std::atomic<int> steady_syncs{0};
    std::atomic<int> steady_draws{0};
};

TEST(RealWindow, FramesWithNothingNewSyncWithoutPainting) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through tests/with-xvfb.sh";
    std::atomic<SteadyWidget*> widget{nullptr};
    std::vector<std::string> failures;
    const auto wait_until = [&](const std::string& what, const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done()) failures.push_back("timed out: " + what);
        return done();
    };

    std::thread driver([&] {
        if (!wait_until("the first frames", [&] {
                return widget.load() != nullptr && widget.load()->steady_draws >= 1;
            })) {
            ::kill(::getpid(), SIGTERM);
            return;
        }
        SteadyWidget& w = *widget.load();
        // Gives the events of the window's mapping time to produce their paints before the counts
        // are taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window's own events
        const int draws = w.steady_draws;
        const int syncs = w.steady_syncs;
        // Twenty steady syncs with the draw count unchanged show that frames with nothing new do
        // not paint.
        wait_until("steady frames", [&] { return w.steady_syncs >= syncs + 20; });
        if (w.steady_draws != draws) failures.push_back("a frame with nothing new painted");

        // One damage report must give exactly one paint. Twenty further syncs must not add
        // another.
        w.damaged = true;
        wait_until("the damage painted", [&] { return w.steady_draws == draws + 1; });
        const int after_damage = w.steady_syncs;
        wait_until("more steady frames", [&] { return w.steady_syncs >= after_damage + 20; });
        if (w.steady_draws != draws + 1) failures.push_back("damage painted more than once");

        // Pointer input must cause a paint even with no damage reported.
        on_window("xdotool mousemove --window \"$W\" 30 40");
        wait_until("input painted", [&] { return w.steady_draws > draws + 1; });
        ::kill(::getpid(), SIGTERM);
    });

    launch::WindowOptions options;
    options.size = launch::WindowSize{320, 240};
    // A 60 s repaint interval keeps periodic repaints out of the measured stretch.
    options.repaint_interval = std::chrono::milliseconds(60000);
    welm_ui::testing::StandInStore store;
    const int status = launch::run_window(
        options,
        [&]() -> std::unique_ptr<widget::Widget> {
            auto w = std::make_unique<SteadyWidget>();
            w->on_release = [&] { widget.store(nullptr); };
            widget.store(w.get());
            return w;
        },
        store);
    driver.join();

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
