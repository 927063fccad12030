// A small program on the layer: the framework's test widget in a window, or one screenshot of
// it. The launch and screenshot tests run it.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "atomic_file/atomic_file.h"
#include "support/stand_in_document.h"
#include "support/test_widget.h"
#include "welm_ui/launch.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace {

using namespace welm_ui;

// Renders one frame of the test widget offscreen and writes it as a PNG; no output path, a failed
// render, a failed encoding and a failed write each come back as an error string, not a crash.
welm::Expected<void, std::string> render_shot(const launch::ScreenshotRequest& request) {
    if (!request.output) return welm::unexpected(std::string("missing screenshot output"));
    // With no requested size the shot is 1280 x 800, larger than the 400 x 300 default window that
    // main sets.
    const launch::WindowSize size = request.size.value_or(launch::WindowSize{1280, 800});
    Theme theme = Theme::dark();
    if (request.text_scale) theme = theme.with_text_scale(*request.text_scale);
    TextRenderer text;
    // The renderer takes its scale from the theme after any override, so a requested text scale
    // changes measured and drawn text as well as the theme.
    text.set_text_scale(theme.text_scale);
    State state(PresenceCtx::empty(), PermissionContext::permissive(), std::move(text), theme);

    testing::TestWidget app;
    automerge_doc::Document doc = automerge_doc::Document::create();
    // The widget is synced with a fresh empty document before layout.
    app.sync(doc);
    LayoutTree tree;
    NodeMap nodes;
    // Layout is applied only when a root came back and computing it at the shot's size succeeded;
    // otherwise the widget draws with whatever rects it already had.
    if (auto root = app.build_layout(tree, nodes); root && tree.compute(*root, size.width, size.height)) {
        app.apply_layout(tree, *root, Point{0, 0});
    }
    Scene scene;
    DrawContext context;
    Painter painter = state.painter(scene, Transform::identity(), context);
    app.draw_with_context(state, painter, PermissionContext::permissive(), PresenceCtx::empty());
    // The scene name is stamped at (8, 40), below the widget's own label at (8, 8), so shots of
    // different scenes differ; with no scene it reads "scene: ".
    painter.text.draw_text_weighted(scene, Transform::translation(8, 40), "scene: " + request.scene.value_or(""), 13,
                                    weight::regular, theme.primary_text);

    OffscreenRenderer renderer(size.width, size.height);
    if (auto r = renderer.render_resilient(scene, Transform::identity()); !r) return welm::unexpected(r.error());
    auto png = renderer.encode_png();
    if (!png) return welm::unexpected(png.error());
    // Only the message of a write error is kept in the returned error.
    if (auto w = atomic_file::write_creating_parent(*request.output, *png); !w) {
        return welm::unexpected(w.error().message);
    }
    std::printf("demo: wrote shot to %s\n", request.output->c_str());
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    launch::init_process(argc, argv);
    launch::LaunchConfig config;
    config.application_id = "so.welm.demo";
    config.screenshot_scenes = {"plain"};
    // Every opened store is a StandInStore, whatever name and options are passed.
    config.open_persistence = [](std::string_view, const PersistOptions&) -> OpenedStore {
        return std::unique_ptr<DocumentStore>(std::make_unique<testing::StandInStore>());
    };
    config.default_window_size = [] { return launch::WindowSize{400, 300}; };
    config.build_app = [] { return std::unique_ptr<widget::Widget>(std::make_unique<testing::TestWidget>()); };
    config.render_shot = render_shot;
    launch::run_or_exit(config);
    return 0;
}
