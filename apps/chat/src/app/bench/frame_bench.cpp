// One frame of the chat window at 1280 x 800 whose open channel has a long history (10,000 and
// 100,000 messages): the per-frame sync and the drawing of the whole window into pixels, as
// the window does it. Still, and while scrolling up by one wheel notch per frame. The demo
// world's frame is measured beside them. Then 64 KiB messages that are hard to lay out (one word
// of one letter, a run of emoji, one letter under a pile of combining marks) as the newest of
// 10,000: the frames that show one after its first layout, and the frame in which one arrives
// (its first layout).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdint>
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
        app.layout.window_rect = {0.0, 0.0, 1280.0, 800.0};
    }
    ~World() { cairo_surface_destroy(surface); }

    void frame() {
        chat::sync_frame(app, doc);
        welm_ui::Scene scene = welm_ui::Scene::for_surface(surface);
        scene.fill(app.layout.window_rect, state.theme().window_background, welm_ui::Transform::identity());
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
        app.startup.live_app = true;
        app.identity.local_user = chat::LocalUser{h.local_user, "You", "Y", 3};
        app.selection.selected_workspace = h.workspace;
        app.selection.context_workspace = h.workspace;
        app.selection.selected_channel = h.channels[0];
        app.selection.open_thread.reset();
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
        w.app.selection.scroll_offset += 44.0;
        w.app.selection.stick_to_bottom = false;
        w.frame();
    }
}
BENCHMARK(BM_FrameScrolling)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A message arrives in the open channel before each frame (its writing is not timed).
void BM_FrameAfterNewMessage(benchmark::State& state) {
    World& w = history_world(static_cast<std::size_t>(state.range(0)));
    w.app.selection.scroll_offset = 0.0;
    w.app.selection.stick_to_bottom = true;
    chat::Message m;
    m.author = "u_joren";
    m.ts = 1'782'600'000;
    m.text = "a new message from elsewhere, long enough to wrap onto a second line in the list at this width";
    static std::size_t sent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)chat::insert_message(w.doc, w.app.selection.selected_channel, "m_frame" + std::to_string(++sent), m);
        w.doc.commit();
        state.ResumeTiming();
        w.frame();
    }
}
BENCHMARK(BM_FrameAfterNewMessage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// 64 KiB (give or take a character) of one kind of hard text; `variant` changes its first
// character, so that each variant is laid out anew.
std::string hard_text(std::int64_t kind, std::size_t variant) {
    std::string text;
    switch (kind) {
        case 0:  // one word
            text = std::string(65'536, 'a');
            text[0] = static_cast<char>('b' + variant % 24);
            break;
        case 1:  // emoji, each a line break opportunity
            for (std::size_t i = 0; i < 16'384; ++i) text += "\xF0\x9F\x98\x80";
            text[3] = static_cast<char>(0x80 + variant % 64);
            break;
        default:  // combining acute accents on one letter
            text = std::string(1, static_cast<char>('b' + variant % 24));
            for (std::size_t i = 0; i < 32'767; ++i) text += "\xCC\x81";
            break;
    }
    return text;
}

const char* hard_name(std::int64_t kind) {
    return kind == 0 ? "long word" : kind == 1 ? "emoji run" : "combining marks";
}

std::int64_t long_messages_sent = 0;

void send_hard_message(World& w, std::int64_t kind) {
    chat::Message m;
    m.author = "u_joren";
    m.ts = 1'782'600'000 + long_messages_sent;
    m.text = hard_text(kind, static_cast<std::size_t>(long_messages_sent));
    ++long_messages_sent;
    (void)chat::insert_message(w.doc, w.app.selection.selected_channel, "m_hard" + std::to_string(long_messages_sent), m);
    w.doc.commit();
}

// A 10,000-message channel whose newest message is the hard text, on screen and laid out.
void BM_FrameHardMessage(benchmark::State& state) {
    World& w = history_world(10'000);
    w.app.selection.scroll_offset = 0.0;
    w.app.selection.stick_to_bottom = true;
    send_hard_message(w, state.range(0));
    w.frame();
    for (auto _ : state) w.frame();
    state.SetLabel(hard_name(state.range(0)));
}
BENCHMARK(BM_FrameHardMessage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The frame in which a hard message arrives (its writing is not timed): its first layout.
void BM_FrameHardMessageArrives(benchmark::State& state) {
    World& w = history_world(10'000);
    w.app.selection.scroll_offset = 0.0;
    w.app.selection.stick_to_bottom = true;
    for (auto _ : state) {
        state.PauseTiming();
        send_hard_message(w, state.range(0));
        state.ResumeTiming();
        w.frame();
    }
    state.SetLabel(hard_name(state.range(0)));
}
BENCHMARK(BM_FrameHardMessageArrives)->DenseRange(0, 2)->Iterations(12)->Unit(benchmark::kMillisecond);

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
