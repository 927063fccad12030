#include "screenshot/shot.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/call_view.h"
#include "atomic_file/atomic_file.h"
#include "automerge_doc/document.h"
#include "directories/data_dirs.h"
#include "model/text.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace chat {

namespace {

namespace fs = std::filesystem;

void close_details_panel(ChatApp& app) {
    app.right_panel.override_open = false;
    app.right_panel.value = 0.0;
}

// The file name of the temporary file beside the output: the output's name when it is valid
// UTF-8, else "chat.png".
std::string temporary_name(const fs::path& output) {
    const std::string name = output.filename().string();
    const std::string shown = lossy_text(name);
    return (shown == name && !name.empty()) ? name : "chat.png";
}

welm::Expected<void, std::string> publish(const fs::path& output, const std::vector<std::uint8_t>& png) {
    fs::path dir = output.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    const fs::path temporary =
        dir / ("." + temporary_name(output) + ".partial-" + std::to_string(static_cast<long>(::getpid())));
    if (auto written = atomic_file::write_creating_parent(temporary, png); !written) {
        return welm::unexpected(written.error().message);
    }
    std::error_code renamed;
    fs::rename(temporary, output, renamed);
    if (renamed) return welm::unexpected(renamed.message());
    return {};
}

}  // namespace

welm_ui::Theme shot_theme() {
    const std::optional<std::string> name = env_var("WELM_SHOTS_THEME");
    welm_ui::Theme theme = welm_ui::Theme::dark();
    if (name == "light") theme = welm_ui::Theme::light();
    if (name == "high-contrast") theme = welm_ui::Theme::high_contrast();
    const std::optional<std::string> reduce = env_var("WELM_SHOTS_REDUCE_MOTION");
    if (reduce == "1" || reduce == "true" || reduce == "yes") theme = theme.with_reduced_motion(true);
    return theme;
}

void apply_shot_scenario(ChatApp& app, std::string_view scene) {
    app.open_thread.reset();
    app.call_view = default_call_view();
    if (scene == "starter") {
        app.starter_scene = true;
        return;
    }
    close_details_panel(app);
}

welm::Expected<void, std::string> render_shot(const welm_ui::launch::ScreenshotRequest& request) {
    if (!request.output) return welm::unexpected(std::string("missing screenshot output"));
    ChatApp app = new_shot_app_state();
    apply_shot_scenario(app, request.scene.value_or(std::string()));
    const welm_ui::launch::WindowSize size = request.size.value_or(welm_ui::launch::WindowSize{1280, 800});

    welm_ui::Theme theme = shot_theme();
    if (request.text_scale) theme = theme.with_text_scale(*request.text_scale);
    welm_ui::TextRenderer text;
    text.set_text_scale(theme.text_scale);
    welm_ui::State state(welm_ui::PresenceCtx::empty(), welm_ui::PermissionContext::permissive(), std::move(text),
                         theme);
    state.set_document(std::make_shared<automerge_doc::Document>(automerge_doc::Document::create()));

    app.sync(*state.document());

    welm_ui::LayoutTree tree;
    welm_ui::NodeMap nodes;
    if (const auto root = app.build_layout(tree, nodes); root && tree.compute(*root, size.width, size.height)) {
        app.apply_layout(tree, *root, welm_ui::Point{0.0, 0.0});
    }

    welm_ui::Scene scene;
    welm_ui::DrawContext context;
    welm_ui::Painter painter = state.painter(scene, welm_ui::Transform::identity(), context);
    app.draw_with_context(state, painter, welm_ui::PermissionContext::permissive(), welm_ui::PresenceCtx::empty());

    welm_ui::OffscreenRenderer renderer(size.width, size.height);
    if (auto rendered = renderer.render_resilient(scene, welm_ui::Transform::identity()); !rendered) {
        return welm::unexpected(rendered.error());
    }
    auto png = renderer.encode_png();
    if (!png) return welm::unexpected(png.error());
    if (auto published = publish(*request.output, *png); !published) return published;
    std::printf("chat: wrote shot to %s\n", request.output->c_str());
    std::fflush(stdout);
    return {};
}

}  // namespace chat
