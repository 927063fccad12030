// Launch and the frame loop on SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/stand_in_document.h"
#include "support/test_widget.h"
#include "welm_ui/command_line.h"
#include "welm_ui/launch.h"

namespace {

// Every window of this program runs on the dummy video driver, with no display.
const bool kDummyDriver = [] {
    // Runs during static initialisation, before any test starts SDL, and overwrites any inherited
    // driver choice; kDummyDriver exists only to run this lambda.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return true;
}();

using namespace welm_ui;
using namespace welm_ui::launch;
using welm_ui::testing::StandInStore;
using welm_ui::testing::TestWidget;

// Prepends the program name run expects in argv[0]; the usage test looks for "usage: demo".
std::vector<std::string> args(std::initializer_list<const char*> list) {
    std::vector<std::string> out{"demo"};
    for (const char* a : list) out.emplace_back(a);
    return out;
}

// A configuration whose callbacks note their calls in `log`.
struct Recorder {
    // Each callback appends its name in call order, and the tests compare the whole sequence.
    std::vector<std::string> log;
    std::optional<ScreenshotRequest> request;
    std::string application_id;
    // Points into the store run owns; valid only while run is still executing.
    StandInStore* store = nullptr;
    TestWidget* widget = nullptr;
    // Copied into the widget when build_app runs, so it must be set before run is called.
    std::function<void(TestWidget&)> on_sync;
    // Default-constructed as success; render_shot reads it through this at call time, so a change
    // before the next run takes effect.
    welm::Expected<void, std::string> shot_result{};
    std::vector<std::string> final_events;
    // Left empty until register_actions runs; then holds whether the App had an action registry at
    // that point.
    std::optional<bool> had_registry;

    LaunchConfig config() {
        LaunchConfig c;
        c.application_id = "so.welm.test";
        c.open_persistence = [this](std::string_view app_id, const PersistOptions&) -> OpenedStore {
            log.push_back("open_persistence");
            application_id = std::string(app_id);
            // The store reports into the same log, which is how its "close" lands after the
            // widget's "released".
            auto s = std::make_unique<StandInStore>([this](const std::string& what) { log.push_back(what); });
            store = s.get();
            return std::unique_ptr<DocumentStore>(std::move(s));
        };
        c.register_actions = [this](App& app) {
            log.push_back("register_actions");
            had_registry = app.has_action_registry();
        };
        c.default_window_size = [this] {
            log.push_back("default_window_size");
            return WindowSize{320, 240};
        };
        c.build_app = [this]() -> std::unique_ptr<widget::Widget> {
            log.push_back("build_app");
            auto w = std::make_unique<TestWidget>();
            w->on_sync = on_sync;
            // The raw pointer is captured because the unique_ptr is moved out on return; the
            // events are copied here because the widget is gone once run returns.
            w->on_release = [this, raw = w.get()] {
                log.push_back("released");
                final_events = raw->events;
            };
            widget = w.get();
            return w;
        };
        c.render_shot = [this](const ScreenshotRequest& r) {
            log.push_back("render_shot");
            request = r;
            return shot_result;
        };
        return c;
    }
};

// SDL_QUIT ends run's frame loop; zeroing first leaves no stale fields in the event.
void push_quit() {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

// Takes the focused window, else the first of IDs 1 to 15 that exists, and reads one pixel as four
// bytes with the top byte masked off; with no window or surface it returns 0.
std::uint32_t window_pixel(int x, int y) {
    SDL_Window* window = SDL_GetKeyboardFocus();
    for (Uint32 id = 1; window == nullptr && id < 16; ++id) window = SDL_GetWindowFromID(id);
    SDL_Surface* s = window ? SDL_GetWindowSurface(window) : nullptr;
    if (s == nullptr) return 0;
    return *reinterpret_cast<const std::uint32_t*>(static_cast<const unsigned char*>(s->pixels) + y * s->pitch + x * 4) &
           0xFFFFFF;
}

TEST(CommandLine, ModesAndRequests) {
    // Unlike run, parse_command_line gets the arguments without the program name.
    auto none = parse_command_line({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(std::holds_alternative<Interactive>(*none));

    // Options are accepted in any order; --screenshot comes last here.
    const std::vector<std::string> full = {"--text-scale", "1.5", "--size", "1280x800", "--output", "out/shot.png",
                                           "--screenshot", "floating-call-collapse-250"};
    auto shot = parse_command_line(full);
    ASSERT_TRUE(shot);
    ScreenshotRequest expected;
    expected.scene = "floating-call-collapse-250";
    expected.output = "out/shot.png";
    expected.size = WindowSize{1280, 800};
    expected.text_scale = 1.5f;
    EXPECT_EQ(std::get<ScreenshotRequest>(*shot), expected);

    // The scene is passed on whatever it is, and the other fields may be absent.
    const std::vector<std::string> bare = {"--screenshot", ""};
    // An empty scene is still accepted, and every field not given keeps its default.
    auto minimal = parse_command_line(bare);
    ASSERT_TRUE(minimal);
    ScreenshotRequest only_scene;
    only_scene.scene = "";
    EXPECT_EQ(std::get<ScreenshotRequest>(*minimal), only_scene);

    // The window takes the look options alone; each one given is kept.
    auto window = parse_command_line(std::vector<std::string>{"--theme", "high-contrast", "--text-scale", "2"});
    ASSERT_TRUE(window);
    EXPECT_EQ(std::get<Interactive>(*window).look, (LookRequest{ThemeKind::HighContrast, 2.0f}));
    auto light = parse_command_line(std::vector<std::string>{"--theme", "light"});
    ASSERT_TRUE(light);
    EXPECT_EQ(std::get<Interactive>(*light).look, (LookRequest{ThemeKind::Light, std::nullopt}));
    // With no look options the window gets a default LookRequest.
    EXPECT_EQ(std::get<Interactive>(*none).look, LookRequest{});
    // A screenshot takes --theme too.
    auto themed = parse_command_line(std::vector<std::string>{"--screenshot", "call", "--theme", "dark"});
    ASSERT_TRUE(themed);
    EXPECT_EQ(std::get<ScreenshotRequest>(*themed).theme, ThemeKind::Dark);

    auto ticket = parse_command_line(std::vector<std::string>{"--sync-ticket"});
    ASSERT_TRUE(ticket);
    EXPECT_TRUE(std::holds_alternative<PrintSyncTicket>(*ticket));
    auto headless = parse_command_line(std::vector<std::string>{"--headless"});
    ASSERT_TRUE(headless);
    EXPECT_TRUE(std::holds_alternative<Headless>(*headless));
}

TEST(CommandLine, UsageErrors) {
    // Each entry must be rejected: repeated options, a missing value, --output or --size without
    // --screenshot, a size that is not two positive unsigned decimals or is out of range, a text
    // scale that is not a plain finite positive number, a theme name not matched exactly, a window
    // scale outside 0.5 to 3, and any two modes together.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"extra"},
        {"--screenshot"},
        {"--screenshot", "a", "--screenshot", "b"},
        {"--screenshot", "a", "--output", "x", "--output", "y"},
        {"--output", "x.png"},
        {"--size", "10x10"},
        {"--screenshot", "a", "--output", ""},
        {"--screenshot", "a", "--size", "0x10"},
        {"--screenshot", "a", "--size", "10"},
        {"--screenshot", "a", "--size", "10x"},
        {"--screenshot", "a", "--size", "-5x10"},
        {"--screenshot", "a", "--size", "+5x10"},
        {"--screenshot", "a", "--size", "10x10x10"},
        {"--screenshot", "a", "--size", "99999999999x10"},
        {"--screenshot", "a", "--text-scale", "0"},
        {"--screenshot", "a", "--text-scale", "-1"},
        {"--screenshot", "a", "--text-scale", "nan"},
        {"--screenshot", "a", "--text-scale", "inf"},
        {"--screenshot", "a", "--text-scale", "1e40"},
        {"--screenshot", "a", "--text-scale", "1.5x"},
        {"--screenshot", "a", "--text-scale", " 1"},
        {"--theme", "purple"},
        {"--theme", "Light"},
        {"--theme", "light", "--theme", "dark"},
        {"--theme"},
        {"--screenshot", "a", "--theme", ""},
        // The window's text scale stays within 0.5 to 3.
        {"--text-scale", "3.5"},
        {"--text-scale", "0.25"},
        {"--theme", "dark", "--output", "x.png"},
        {"--sync-ticket", "--headless"},
        {"--headless", "--screenshot", "a"},
        {"--screenshot", "a", "--sync-ticket"},
    };
    for (const auto& b : bad) {
        std::string joined;
        // Brackets keep empty and space-led arguments visible in the failure message.
        for (const auto& a : b) joined += "[" + a + "]";
        EXPECT_FALSE(parse_command_line(b)) << joined;
    }
}

TEST(Launch, BadCommandLineExitsWithStatusTwoAndCallsNothing) {
    Recorder rec;
    const LaunchConfig config = rec.config();
    ::testing::internal::CaptureStderr();
    // Parsing fails before any callback runs, so the log stays empty and the status is 2.
    EXPECT_EQ(run(config, args({"--size", "10x10"})), 2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("usage: demo"), std::string::npos) << err;
    EXPECT_TRUE(rec.log.empty());
}

TEST(Launch, ScreenshotModeCallsNoPersistenceAndNoWindow) {
    Recorder rec;
    const LaunchConfig config = rec.config();
    // The scene name is passed to render_shot unchecked, and SDL video is never initialised in
    // this mode.
    EXPECT_EQ(run(config, args({"--screenshot", "not-a-declared-scene", "--output", "/tmp/x.png", "--size", "32x16"})),
              0);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"register_actions", "default_window_size", "render_shot"}));
    EXPECT_EQ(rec.had_registry, false);  // a screenshot dispatches nothing
    ASSERT_TRUE(rec.request);
    EXPECT_EQ(rec.request->scene, "not-a-declared-scene");
    EXPECT_EQ(rec.request->size, (WindowSize{32, 16}));
    // No --text-scale given, so the request carries none.
    EXPECT_FALSE(rec.request->text_scale);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

    // A failed shot: its text on standard error, status 1.
    rec.shot_result = welm::unexpected(std::string("missing screenshot output"));
    const LaunchConfig failing = rec.config();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(failing, args({"--screenshot", "x"})), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("missing screenshot output"), std::string::npos);
}

TEST(Launch, InteractiveOrderFramesEventsAndShutdown) {
    Recorder rec;
    int frame = 0;
    std::uint32_t background = 0, child = 0;
    // The first sync queues one report; the second samples the drawn frame at (2,2) and the window
    // centre (160,120) of the 320x240 window, then asks to quit.
    rec.on_sync = [&](TestWidget& w) {
        ++frame;
        if (frame == 1) {
            w.pending_reports = widget::Heads{{}};
        } else if (frame == 2) {
            background = window_pixel(2, 2);
            child = window_pixel(160, 120);
            push_quit();
        }
    };
    const LaunchConfig config = rec.config();
    ASSERT_EQ(run(config, args({})), 0);
    rec.store = nullptr;  // released with the window

    EXPECT_EQ(rec.application_id, "so.welm.test");
    // Persistence opens first, and the widget is released before the store closes.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"open_persistence", "register_actions", "default_window_size",
                                                 "build_app", "released", "close"}));
    EXPECT_EQ(rec.had_registry, true);  // outside callers' actions are decoded with it
    EXPECT_EQ(background, 0x336699u);
    EXPECT_EQ(child, 0xFF8000u);
}

TEST(Launch, EventsReachTheApplicationAndTheDocumentIsLent) {
    Recorder rec;
    std::vector<std::string> seen;
    int frame = 0;
    int store_frames = 0;
    std::size_t reports = 0;
    Rect window, child;
    int child_syncs = 0;
    int lent = 0;
    bool lent_store_doc = false;
    // Events pushed during the first sync are delivered before later syncs; the third sync takes
    // the snapshot, so the counts cover the two frames before it.
    rec.on_sync = [&](TestWidget& w) {
        ++frame;
        if (frame == 1) {
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_MOUSEMOTION;
            e.motion.x = 10;
            e.motion.y = 20;
            SDL_PushEvent(&e);
            SDL_zero(e);
            e.type = SDL_MOUSEBUTTONDOWN;
            e.button.button = SDL_BUTTON_RIGHT;
            e.button.x = 30;
            e.button.y = 40;
            SDL_PushEvent(&e);
            // Reusing the event keeps the button and coordinates, so down and up arrive at the
            // same place.
            e.type = SDL_MOUSEBUTTONUP;
            SDL_PushEvent(&e);
            SDL_zero(e);
            e.type = SDL_MOUSEWHEEL;
            e.wheel.preciseY = 1.5f;
            e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
            SDL_PushEvent(&e);
            SDL_zero(e);
            e.type = SDL_TEXTINPUT;
            // snprintf bounds the copy to SDL's fixed text buffer.
            std::snprintf(e.text.text, sizeof e.text.text, "%s", "\xC3\xA9\xF0\x9F\x9A\x80");
            SDL_PushEvent(&e);
            SDL_zero(e);
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = SDLK_ESCAPE;
            e.key.keysym.mod = KMOD_LSHIFT;
            SDL_PushEvent(&e);
            // Reused so the key-up carries the same key and modifiers.
            e.type = SDL_KEYUP;
            SDL_PushEvent(&e);
            SDL_zero(e);
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = SDLK_c;
            e.key.keysym.mod = KMOD_LCTRL;
            SDL_PushEvent(&e);
            SDL_zero(e);
            e.type = SDL_TEXTINPUT;  // the text of the Control press is not delivered again
            std::snprintf(e.text.text, sizeof e.text.text, "%s", "c");
            SDL_PushEvent(&e);
            w.pending_reports = widget::Heads{{}};
        } else if (frame == 3) {
            window = w.window;
            child = w.child.rect;
            child_syncs = w.child.syncs;
            // The store is still alive here because run has not returned.
            store_frames = rec.store->frames;
            reports = rec.store->reports.size();
            lent = w.lent;
            lent_store_doc = w.lent_doc == &rec.store->document();
            seen = w.events_copy();
            push_quit();
        }
    };
    const LaunchConfig config = rec.config();
    ASSERT_EQ(run(config, args({})), 0);

    const std::vector<std::string> expected = {
        "move 10,20",
        "move 30,40",
        "button 1 down",
        "button 1 up",
        "scroll lines -0.00,-1.50",
        "key char '\xC3\xA9\xF0\x9F\x9A\x80' down mods=0",
        "key named 42 down mods=4",
        "key named 42 up mods=4",
        "key char 'c' down mods=32",
    };
    // Compares only a prefix, since further events may arrive after the pushed ones.
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + expected.size()), expected);
    // The full-window root and the child placed in percent.
    EXPECT_EQ(window, (Rect{0, 0, 320, 240}));
    EXPECT_EQ(child, (Rect{80, 60, 240, 180}));
    // Both counters match the two frames finished before the third sync read them.
    EXPECT_EQ(child_syncs, 2);
    EXPECT_EQ(store_frames, 2);
    EXPECT_EQ(reports, 1u);
    // Lent to every sync and every event.
    EXPECT_GE(lent, 3 + static_cast<int>(expected.size()));
    EXPECT_TRUE(lent_store_doc);
    // Closing the window is delivered as an event too.
    ASSERT_FALSE(rec.final_events.empty());
    EXPECT_EQ(rec.final_events.back(), "close");
}

TEST(Launch, NoDisplayIsAnErrorNotAnInvisibleWindow) {
    // Without a display SDL would quietly fall back to a driver that shows nothing.
    const std::string saved = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Recorder rec;
    const LaunchConfig config = rec.config();
    ::testing::internal::CaptureStderr();
    const int status = run(config, args({}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("no display available"), std::string::npos) << err;
    // With no display, build_app is never called, yet the store is still closed.
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "build_app"), 0);
    EXPECT_EQ(rec.log.back(), "close");
}

TEST(Launch, InteractiveFailuresExitWithStatusOne) {
    Recorder rec;
    LaunchConfig no_store = rec.config();
    // The open failure's text reaches standard error and run returns 1 before anything else.
    no_store.open_persistence = [](std::string_view, const PersistOptions&) -> OpenedStore {
        return welm::unexpected(std::string("disk on fire"));
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(no_store, args({})), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("disk on fire"), std::string::npos);

    LaunchConfig no_app = rec.config();
    // A null widget also makes run return 1.
    no_app.build_app = [] { return std::unique_ptr<widget::Widget>(); };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(no_app, args({})), 1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rec.log.back(), "close");  // the store is still closed
}

}  // namespace
