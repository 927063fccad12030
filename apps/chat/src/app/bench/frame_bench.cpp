// One frame of the chat window at 1280 x 800 whose open channel has a long history (10,000 and
// 100,000 messages): the per-frame sync and the drawing of the whole window into pixels, as
// the window does it. Still, and while scrolling up by one wheel notch per frame. The demo
// world's frame is measured beside them.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <map>
#include <memory>
#include <string>

#include "app/chat_app.h"
#include "app/sync.h"
#include "doc/bench/history.h"
#include "doc/messages.h"
#include "doc/seed.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace {

struct World {
    automerge_doc::Document doc;
    chat::ChatApp app;
    welm_ui::State state{welm_ui::PresenceCtx::empty(), welm_ui::PermissionContext::permissive(),
                         welm_ui::TextRenderer(), welm_ui::Theme::dark()};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1280, 800);

    World(automerge_doc::Document d, chat::ChatApp a) : doc(std::move(d)), app(std::move(a)) {
        app.window_rect = {0.0, 0.0, 1280.0, 800.0};
    }
    ~World() { cairo_surface_destroy(surface); }

    void frame() {
        chat::sync_frame(app, doc);
        welm_ui::Scene scene = welm_ui::Scene::for_surface(surface);
        scene.fill(app.window_rect, state.theme().window_background, welm_ui::Transform::identity());
        welm_ui::DrawContext context;
        welm_ui::Painter painter = state.painter(scene, welm_ui::Transform::identity(), context);
        app.draw(state, painter);
        scene.close_layers();
        cairo_surface_flush(surface);
    }
};

World& history_world(std::size_t messages) {
    static std::map<std::size_t, std::unique_ptr<World>> built;
    auto& slot = built[messages];
    if (!slot) {
        chat::bench::History h = chat::bench::build_history(messages, 1);
        chat::ChatApp app = chat::initial_app_state();
        app.live_app = true;
        app.local_user = chat::LocalUser{h.local_user, "You", "Y", 3};
        app.selected_workspace = h.workspace;
        app.context_workspace = h.workspace;
        app.selected_channel = h.channels[0];
        app.open_thread.reset();
        slot = std::make_unique<World>(std::move(h.doc), std::move(app));
        slot->frame();
    }
    return *slot;
}

void BM_FrameStill(benchmark::State& state) {
    World& w = history_world(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) w.frame();
}
BENCHMARK(BM_FrameStill)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_FrameScrolling(benchmark::State& state) {
    World& w = history_world(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        w.app.scroll_offset += 44.0;
        w.app.stick_to_bottom = false;
        w.frame();
    }
}
BENCHMARK(BM_FrameScrolling)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A message arrives in the open channel before each frame (its writing is not timed).
void BM_FrameAfterNewMessage(benchmark::State& state) {
    World& w = history_world(static_cast<std::size_t>(state.range(0)));
    w.app.scroll_offset = 0.0;
    w.app.stick_to_bottom = true;
    chat::Message m;
    m.author = "u_joren";
    m.ts = 1'782'600'000;
    m.text = "a new message from elsewhere, long enough to wrap onto a second line in the list at this width";
    static std::size_t sent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)chat::insert_message(w.doc, w.app.selected_channel, "m_frame" + std::to_string(++sent), m);
        w.doc.commit();
        state.ResumeTiming();
        w.frame();
    }
}
BENCHMARK(BM_FrameAfterNewMessage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_FrameDemo(benchmark::State& state) {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes(16, 0x42);
    World w(automerge_doc::Document::create(std::move(options)), chat::new_shot_app_state());
    w.frame();
    for (auto _ : state) w.frame();
}
BENCHMARK(BM_FrameDemo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
