// Frame costs: one 1280 x 800 offscreen frame of a text-heavy scene (drawn into a new scene and
// replayed into pixels, as a screenshot frame is), and start-up to the first presented frame
// of a window on SDL's dummy video driver.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "support/stand_in_document.h"
#include "support/test_widget.h"
#include "welm_ui/avatar.h"
#include "welm_ui/launch.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace {

using namespace welm_ui;

// Four message bodies, some with multi-byte UTF-8 escapes, so shaping and layout of non-ASCII text
// is measured too. Rows take them in turn by i % 4.
const char* kBodies[] = {
    "Shipping the composer on the shared text input: real caret, selection, and copy and paste now. "
    "Enter sends, Shift+Enter for a new line.",
    "That's the one. Starting a huddle to walk through the grid \xE2\x80\x94 jump in. Moving it to 3pm so the "
    "west-coast folks can make it. \xF0\x9F\x9A\x80",
    "Can someone double-check the attachment limits? I think 32 MiB is right but the error text reads oddly.",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82! \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x91\x8B Looks good to me.",
};

// A chat-like window: rail, sidebar with channel rows, header, a column of messages with
// avatars, names, times and wrapped bodies, and a composer.
void paint_text_heavy(Scene& scene, TextRenderer& text, const Theme& theme) {
    // Coordinates are logical pixels in the 1280 x 800 frame, and the identity transform leaves
    // them unscaled.
    const Transform id = Transform::identity();
    scene.fill(Rect{0, 0, 1280, 800}, theme.window_background, id);
    scene.fill(Rect{0, 0, 68, 800}, theme.rail_surface, id);
    scene.fill(Rect{68, 0, 316, 800}, theme.panel_surface, id);
    // Six rail tiles, 56 pixels apart, each a rounded square with a bold one-letter label.
    for (int i = 0; i < 6; ++i) {
        scene.fill(RoundedRect{{12, 12.0 + i * 56, 56, 56.0 + i * 56}, 14}, Colors::lift(theme, 0.55), id);
        text.draw_text_weighted(scene, id.translated(26, 22.0 + i * 56), "W", 16, weight::bold, theme.primary_text);
    }
    // 24 channel rows, 30 pixels apart. Row 3 gets a tinted highlight and semibold weight, so more
    // than one weight is drawn.
    for (int i = 0; i < 24; ++i) {
        const double y = 60.0 + i * 30;
        if (i == 3) scene.fill(RoundedRect{{76, y - 4, 308, y + 24}, 6}, theme.accent.scaled_alpha(0.16f), id);
        text.draw_text_weighted(scene, id.translated(88, y), "# channel-" + std::to_string(i) + " \xF0\x9F\x8E\xA8",
                                14, i == 3 ? weight::semibold : weight::regular, theme.secondary_text);
    }
    scene.fill(Rect{316, 0, 1280, 60}, theme.window_background, id);
    scene.stroke(Line{{316, 60}, {1280, 60}}, StrokeStyle{1}, theme.hairline, id);
    text.draw_text_weighted(scene, id.translated(332, 18), "# frontend", 18, weight::bold, theme.primary_text);

    // Messages are clipped to the band between the header (y 60) and the composer (y 700).
    // pop_layer below ends this clip, so the two calls must stay paired.
    scene.push_clip(Rect{316, 60, 1280, 700}, id);
    double y = 72;
    // The loop ends on y, not on a count. Each row advances by 30 plus the wrapped body height
    // plus 12, so the row count depends on how the bodies wrap at 860 pixels; the last row may run
    // past 700 and be cut by the clip.
    for (int i = 0; y < 700; ++i) {
        // The name has more than two characters, so draw_at shows initials from the first and last
        // words on a 40 pixel disc.
        Avatar::draw_at(scene, id, text, Rect{332, y, 372, y + 40}, "Jane Doe", theme.palette_2, theme);
        const TextSize name = text.measure_weighted("Jane Doe", 15, weight::semibold);
        text.draw_text_weighted(scene, id.translated(388, y), "Jane Doe", 15, weight::semibold, theme.primary_text);
        // The time sits 8 pixels after the measured name, and its last digit cycles 0 to 9 with
        // the row.
        text.draw_text_weighted(scene, id.translated(396 + name.width, y + 2), "09:4" + std::to_string(i % 10), 12,
                                weight::regular, theme.secondary_text);
        TextStyle body;
        body.size = 15;
        body.wrap_width = 860;
        TextLayout layout = text.layout(kBodies[i % 4], body);
        text.draw_layout(scene, id.translated(388, y + 22), layout, theme.primary_text);
        y += 30 + layout.size().height + 12;
    }
    scene.pop_layer();
    scene.fill(RoundedRect{{330, 712, 1266, 788}, 12}, Colors::lift(theme, 0.35), id);
    scene.stroke(RoundedRect{{330, 712, 1266, 788}, 12}, StrokeStyle{1}, theme.input_outline, id);
    text.draw_text_weighted(scene, id.translated(346, 740), "Message #frontend", 15, weight::regular,
                            theme.secondary_text);
}

// From run() to the first frame handed to the window, then a clean close.
void BM_StartupToFirstPresentedFrame(benchmark::State& state) {
    // Set before run, so SDL uses its dummy driver and no display is needed. The last argument
    // replaces any value already set.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    launch::LaunchConfig config;
    config.application_id = "so.welm.bench";
    // Every run opens a fresh StandInStore; the name and options passed in are ignored.
    config.open_persistence = [](std::string_view, const PersistOptions&) -> OpenedStore {
        return std::unique_ptr<DocumentStore>(std::make_unique<welm_ui::testing::StandInStore>());
    };
    config.default_window_size = [] { return launch::WindowSize{1280, 800}; };
    config.build_app = [] {
        auto w = std::make_unique<welm_ui::testing::TestWidget>();
        // Each draw queues SDL_QUIT, which lets run end after the first frame instead of waiting
        // for input.
        w->on_draw = [](welm_ui::testing::TestWidget&) {
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        };
        return std::unique_ptr<widget::Widget>(std::move(w));
    };
    const std::vector<std::string> args = {"bench"};
    for (auto _ : state) {
        // A nonzero exit status marks the benchmark as errored instead of timing a failed start.
        if (launch::run(config, args) != 0) state.SkipWithError("run failed");
    }
}
// The first run in the process is the cold start (fonts, SDL); later runs are warm.
BENCHMARK(BM_StartupToFirstPresentedFrame)->Name("BM_StartupToFirstPresentedFrame/cold")->Unit(benchmark::kMillisecond)->Iterations(1);
// Registered after the cold case, so it runs once fonts and SDL are already set up; 20 iterations
// are averaged.
BENCHMARK(BM_StartupToFirstPresentedFrame)->Name("BM_StartupToFirstPresentedFrame/warm")->Unit(benchmark::kMillisecond)->Iterations(20);


// The renderer and offscreen target are made once, outside the loop, so only building the scene
// and turning it into pixels are timed.
void BM_TextHeavyOffscreenFrame(benchmark::State& state) {
    TextRenderer text;
    const Theme theme = Theme::dark();
    OffscreenRenderer out(1280, 800);
    for (auto _ : state) {
        // A fresh scene each iteration, so recorded commands never pile up across iterations.
        Scene scene;
        paint_text_heavy(scene, text, theme);
        if (!out.render_resilient(scene, Transform::identity())) state.SkipWithError("render failed");
        // Reading one pixel uses the result, so the optimiser cannot drop the render.
        benchmark::DoNotOptimize(out.argb_at(640, 400));
    }
}
// Five repetitions, reporting only their aggregates.
BENCHMARK(BM_TextHeavyOffscreenFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
