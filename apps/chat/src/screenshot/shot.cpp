/*
 * Produces screenshots of the chat window in named scenarios. apply_shot_scenario puts a fresh app
 * state into the scene's state. paint_shot then runs one frame through welm_ui's FrameSequence
 * with ShotHost, which waits for images, stages the floating call once the window has a size, and
 * paints the app and its floating surface into the ShotFrame's scene. shoot renders that scene
 * offscreen, encodes a PNG, writes it to a temporary file beside the output and renames it over
 * the output. render_shot then ends the process at once, while write_shot returns to its caller.
 */
#include "screenshot/shot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "app/call_stage.h"
#include "app/call_view.h"
#include "app/cards.h"
#include "app/chat_app.h"
#include "app/input.h"
#include "app/view_model.h"
#include "app/window_layout.h"
#include "atomic_file/atomic_file.h"
#include "attachments/images.h"
#include "automerge_doc/document.h"
#include "directories/data_dirs.h"
#include "model/text.h"
#include "welm_ui/frame_sequence.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/sanitizers.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace chat {

namespace {

namespace fs = std::filesystem;

// Lookup scans this table in order. Collapse names such as "floating-call-collapse-250" are not
// listed: apply_shot_scenario treats them as unknown, and only stage_floating_call_shot reads
// their number.
constexpr std::pair<std::string_view, ShotScene> kScenes[] = {
    {"narrow", ShotScene::Narrow},
    {"history", ShotScene::History},
    {"compact", ShotScene::Compact},
    {"starter", ShotScene::Starter},
    {"people", ShotScene::People},
    {"thread-narrow", ShotScene::ThreadNarrow},
    {"collaboration", ShotScene::Collaboration},
    {"context", ShotScene::Context},
    {"msgmenu", ShotScene::MessageMenu},
    {"attach", ShotScene::Attach},
    {"attach-loading", ShotScene::AttachLoading},
    {"attach-error", ShotScene::AttachError},
    {"edit", ShotScene::Edit},
    {"composer", ShotScene::Composer},
    {"call", ShotScene::Call},
    {"share", ShotScene::Share},
    {"floating-call-attached", ShotScene::FloatingCallAttached},
    {"floating-call", ShotScene::FloatingCall},
    {"floating-call-hover", ShotScene::FloatingCallHover},
    {"floating-call-returning", ShotScene::FloatingCallReturning},
    {"floating-call-returned", ShotScene::FloatingCallReturned},
};

constexpr std::string_view kCollapsePrefix = "floating-call-collapse-";

constexpr std::string_view kEditedText =
    "That's the one. Starting a huddle to walk through the grid \u2014 jump in. Moving it to 3pm so the west-coast "
    "folks can make it.";

constexpr std::string_view kComposerText =
    "Shipping the composer on the shared TextInput \u2014 real caret, selection, and Ctrl+C/V now.\nEnter sends, "
    "Shift+Enter for a new line.";

void close_details_panel(ChatApp& app) {
    // Both the override and its value are set, to false and 0 here and to true and 1 in
    // open_details_panel.
    app.layout.right_panel.override_open = false;
    app.layout.right_panel.value = 0.0;
}

void open_details_panel(ChatApp& app) {
    app.layout.right_panel.override_open = true;
    app.layout.right_panel.value = 1.0;
}

// The menu about `subject` with the commands, open at `at`.
OpenContextMenu shot_context_menu(MenuSubject subject, std::vector<Command> commands, welm_ui::Point at) {
    // The menu opens with an empty anchor rectangle; ShotHost::laid_out reopens it, clamped to the
    // window, once the window has a size.
    return open_context_menu(subject, std::move(commands), at.x, at.y, welm_ui::Rect{});
}

// The call surface handed to the desktop at `rect`.
void detach_for_shot(FloatingPlacement& placement, const welm_ui::Rect& rect) {
    // Besides detaching, the surface is marked as detached and hosted, so the painted frame shows
    // it floating on the desktop.
    placement.detach_to_desktop(rect);
    placement.detached = true;
    placement.host_surface = true;
}

// `content` moved as little as needed for the call surface around it (its chrome with the
// participants list open, and the 8-unit margin a drag measures by) to lie inside `window`; a
// window too small for it keeps it at the left and top.
welm_ui::Rect kept_in_window(const welm_ui::Rect& content, const welm_ui::Rect& window) {
    constexpr double kMargin = 8.0;
    constexpr double kSide = 12.0 + kMargin;
    constexpr double kTop = 40.0 + kMargin;
    constexpr double kBottom = 116.0 + 40.0 + kMargin;  // the panel with the participants list open
    // The upper bound is applied first and the window's left edge after it, so in a window too
    // small for the surface the left edge wins. In a 1280x800 window, a 300x200 surface at left
    // 1200 moves to 1280 - 20 - 300 = 960, and its top of 300 stays because 800 - 164 - 200 = 436
    // is larger.
    const double left = std::max(std::min(content.left, window.right - kSide - content.width()),
                                 window.left + kSide);
    const double top = std::max(std::min(content.top, window.bottom - kBottom - content.height()),
                                window.top + kTop);
    return content.translated(left - content.left, top - content.top);
}

// The number after "floating-call-collapse-": an optional "+", then digits only, at most 65535.
std::optional<std::uint16_t> collapse_progress(std::string_view text) {
    // from_chars does not accept a leading '+', so it is removed here. Then "+250" gives 250,
    // while "", "+", "-5", "250ms" and "70000" (out of range for 16 bits) give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint16_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The file name of the temporary file beside the output: the output's name when it is valid
// UTF-8, else "chat.png".
std::string temporary_name(const fs::path& output) {
    const std::string name = output.filename().string();
    const std::string shown = lossy_text(name);
    // An empty file name, as for an output path ending in a separator, also falls back to
    // "chat.png".
    return (shown == name && !name.empty()) ? name : "chat.png";
}

welm::Expected<void, std::string> publish(const fs::path& output, const std::vector<std::uint8_t>& png) {
    // The shot replaces a file, never a device, a pipe, a socket or a directory of that name.
    struct stat existing {};
    // A failed stat, as for a missing file, is allowed through; only a path that exists and is not
    // a regular file is refused.
    if (::stat(output.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        return welm::unexpected(std::string("screenshot output exists and is not a regular file"));
    }
    fs::path dir = output.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ignored;
    // Errors here are ignored; a directory that could not be made shows up as a failed write of
    // the temporary file.
    fs::create_directories(dir, ignored);
    const fs::path temporary =
        dir / ("." + temporary_name(output) + ".partial-" + std::to_string(static_cast<long>(::getpid())));
    if (auto written = atomic_file::write_creating_parent(temporary, png); !written) {
        return welm::unexpected(written.error().message);
    }
    std::error_code renamed;
    // The rename replaces the output in one step, so a reader sees either the old file or the
    // complete new one.
    fs::rename(temporary, output, renamed);
    if (renamed) return welm::unexpected(renamed.message());
    return {};
}

}  // namespace

std::optional<ShotScene> shot_scene_named(std::string_view name) {
    for (const auto& [known, scene] : kScenes) {
        if (known == name) return scene;
    }
    return std::nullopt;
}

// Unknown theme names and an absent value both give the dark theme. The motion flag accepts only
// "1", "true" or "yes" and is applied on top of the chosen theme.
welm_ui::Theme shot_theme_from(const std::optional<std::string>& theme, const std::optional<std::string>& reduce_motion) {
    welm_ui::Theme chosen = welm_ui::Theme::dark();
    if (theme == "light") chosen = welm_ui::Theme::light();
    if (theme == "high-contrast") chosen = welm_ui::Theme::high_contrast();
    if (reduce_motion == "1" || reduce_motion == "true" || reduce_motion == "yes") {
        chosen = chosen.with_reduced_motion(true);
    }
    return chosen;
}

welm_ui::Theme shot_theme() {
    return shot_theme_from(env_var("WELM_SHOTS_THEME"), env_var("WELM_SHOTS_REDUCE_MOTION"));
}

void apply_shot_scenario(ChatApp& app, std::string_view name) {
    const std::optional<ShotScene> scene = shot_scene_named(name);
    // An unknown or empty name still closes the thread and the details panel and resets the call
    // view, so a default shot starts from a known state.
    if (!scene) {
        app.selection.open_thread.reset();
        close_details_panel(app);
        app.call.call_view = default_call_view();
        return;
    }
    switch (*scene) {
        case ShotScene::Narrow:
            app.layout.left_panel.override_open = false;
            app.layout.left_panel.value = 0.0;
            close_details_panel(app);
            app.selection.open_thread.reset();
            app.call.call_view = default_call_view();
            break;
        case ShotScene::History:
            app.selection.open_thread.reset();
            close_details_panel(app);
            app.call.call_view = default_call_view();
            // The message list stops following the bottom and is held at offset 220.
            app.selection.stick_to_bottom = false;
            app.selection.scroll_offset = 220.0;
            break;
        case ShotScene::Compact:
            app.selection.open_thread.reset();
            close_details_panel(app);
            app.call.call_view = default_call_view();
            break;
        case ShotScene::People:
            app.selection.open_thread.reset();
            open_details_panel(app);
            app.call.call_view = default_call_view();
            break;
        case ShotScene::ThreadNarrow:
            app.selection.open_thread = "m_concept";
            open_details_panel(app);
            app.call.call_view = default_call_view();
            break;
        case ShotScene::Collaboration:
            app.selection.open_thread = "m_concept";
            // The right panel's override is set, but its value is left as the fresh state has it.
            app.layout.right_panel.override_open = true;
            open_call_view(app.call.call_view, "c_huddle");
            break;
        case ShotScene::Starter:
            app.startup.starter_scene = true;
            app.selection.open_thread.reset();
            app.call.call_view = default_call_view();
            break;
        case ShotScene::Context:
            app.popups.context_menu = shot_context_menu({MenuSubject::Kind::Channel, "c_frontend"},
                                                 {Command::DeleteChannel, Command::ArchiveChannel,
                                                  Command::RenameChannel, Command::MoveChannelUp,
                                                  Command::MoveChannelDown},
                                                 {240.0, 230.0});
            break;
        case ShotScene::Call:
        case ShotScene::Share:
            close_details_panel(app);
            app.selection.open_thread.reset();
            open_call_view(app.call.call_view, "c_huddle");
            // The call opens on the huddle channel, expanded over the window; Share also marks the
            // local user's screen as shared.
            app.call.call_view.expanded = true;
            if (*scene == ShotScene::Share) app.call.call_view.sharing_screen = true;
            break;
        case ShotScene::FloatingCallAttached:
        case ShotScene::FloatingCall:
        case ShotScene::FloatingCallHover:
        case ShotScene::FloatingCallReturning:
        case ShotScene::FloatingCallReturned:
            close_details_panel(app);
            app.selection.open_thread.reset();
            open_call_view(app.call.call_view, "c_huddle");
            // The floating scenes keep the call collapsed; stage_floating_call_shot places the
            // surface after layout.
            app.call.call_view.expanded = false;
            break;
        case ShotScene::Attach:
        case ShotScene::AttachLoading:
        case ShotScene::AttachError:
            app.selection.open_thread.reset();
            close_details_panel(app);
            app.call.call_view = default_call_view();
            // Two picker entries are set first; Loading then clears them and sets request 0 with a
            // status line, while Error keeps them and adds a failure status.
            app.attachments.picker_entries = {
                AttachableFile{"welm-demo://call-grid", "call-overlay-v3.png", 84'992, false},
                AttachableFile{"welm-demo://shared-shot", "design-handoff.png", 132'480, false},
            };
            app.attachments.attachment_popover_open = true;
            if (*scene == ShotScene::AttachLoading) {
                app.attachments.picker_entries.clear();
                app.attachments.picker_request = 0;
                app.attachments.attachment_status = "Loading attachments\u2026";
            } else if (*scene == ShotScene::AttachError) {
                app.attachments.attachment_status = "Attachment import failed: file is unavailable";
            }
            break;
        case ShotScene::Edit:
            close_details_panel(app);
            app.selection.open_thread.reset();
            app.call.call_view = default_call_view();
            app.inputs.edit_input.set_text(kEditedText);
            // The edit text and its cursor are set before the message is marked as edited, and
            // sync_input_focus runs last so focus follows the new editing state.
            app.inputs.edit_input.set_cursor(125);
            app.selection.editing_message = "m_me2";
            app.selection.thread_composer_focused = false;
            sync_input_focus(app);
            break;
        case ShotScene::MessageMenu:
            close_details_panel(app);
            app.selection.open_thread.reset();
            app.call.call_view = default_call_view();
            app.popups.context_menu =
                shot_context_menu({MenuSubject::Kind::Message, "m_me2"},
                                  {Command::EditMessage, Command::PinMessage, Command::DeleteMessage}, {360.0, 300.0});
            break;
        case ShotScene::Composer:
            close_details_panel(app);
            app.selection.open_thread.reset();
            app.call.call_view = default_call_view();
            app.selection.thread_composer_focused = false;
            // The composer holds the fixed text and one further line, and the thread composer is
            // not focused.
            app.selection.pending_composer_text = std::string(kComposerText) + "\nPlease check teh adress";
            break;
    }
}

void stage_floating_call_shot(ChatApp& app, std::string_view scene) {
    // Only names starting with "floating-call" are staged. The attached scene pins the hand-over
    // and returns before any detaching or sizing.
    if (!scene.starts_with("floating-call")) return;
    FloatingPlacement& placement = app.call.call_view.placement;
    if (scene == "floating-call-attached") {
        placement.pin_handoff_for_visual_review(1000.0);
        return;
    }
    const welm_ui::Rect r = floating_call_rect(app);
    const double w = r.width();
    const double h = r.height();
    // The surface's own size is recorded before it is placed, so later frame and host rectangles
    // use the same size.
    app.call.call_view.surface_width = w;
    app.call.call_view.surface_height = h;
    // This is the surface's rectangle with its top-left at (760, 300), written with min and max so
    // its edges stay ordered.
    const welm_ui::Rect placed{std::min(760.0, 760.0 + w), std::min(300.0, 300.0 + h),
                               std::max(760.0, 760.0 + w), std::max(300.0, 300.0 + h)};
    const welm_ui::Rect desktop = kept_in_window(placed, app.layout.window_rect);
    detach_for_shot(app.call.call_view.placement, desktop);
    // Hovering the Leave target shows the button in its hovered look.
    if (scene == "floating-call-hover") app.popups.hovered_target = UiTarget{UiTargets::CallLeave{}};
    if (scene.starts_with(kCollapsePrefix)) {
        if (const std::optional<std::uint16_t> n = collapse_progress(scene.substr(kCollapsePrefix.size()))) {
            // The number counts thousandths of collapse: n = 250 leaves the list 0.75 open, and
            // 1000 or more closes it. Fixing the value and stopping the animation freezes the list
            // at that point.
            const double shown = std::clamp(1.0 - std::min<double>(*n, 1000.0) / 1000.0, 0.0, 1.0);
            app.call.call_view.participants_shown = false;
            app.call.participants_panel.fixed_value = shown;
            app.call.participants_panel.value = shown;
            app.call.participants_panel.animating = false;
        }
    }
    const bool returning = scene == "floating-call-returning" || scene == "floating-call-returned";
    if (returning) {
        const welm_ui::Rect host = surface_host_rect(app);
        // The drag starts 18 above the surface's top centre. The end point is moved by exactly as
        // much as the surface moved to its kept-in-window drop position, so the surface lands
        // where kept_in_window allows.
        const welm_ui::Point start{(desktop.left + desktop.right) / 2.0, desktop.top - 18.0};
        // Dropped at (720, 210), or as near to it as keeps the surface inside the window.
        const welm_ui::Rect dropped =
            kept_in_window(desktop.translated(720.0 - start.x, 210.0 - start.y), app.layout.window_rect);
        const welm_ui::Point end{start.x + dropped.left - desktop.left,
                                 start.y + dropped.top - desktop.top};
        placement.begin_drag(app.layout.window_rect, host, start);
        // The drag is updated against the frame inflated by 8, the same margin kept_in_window
        // allows for.
        placement.update_drag(floating_call_frame_rect(app).inflated(8.0), host, end,
                              app.layout.window_rect);
    }
    if (scene == "floating-call-returned") {
        welm_ui::floating_surface::FloatingSurfaceEvent event;
        event.kind = welm_ui::floating_surface::FloatingSurfaceEvent::Kind::AdoptionConfirmed;
        // The event carries the key in the form call_surface_key builds, so the app adopts this
        // call's surface as if the desktop had confirmed it.
        event.key = "chat-call:" + app.call.call_view.call_channel;
        app.confirm_floating_adoption(event);
    }
    // A returning scene pins the hand-over at 500 and every other floating scene at 1000.
    placement.pin_handoff_for_visual_review(returning ? 500.0 : 1000.0);
}

// Starts a load for each permitted image attachment and each picker entry, then waits at most 3
// seconds for the loader to go idle. The results are not read here; the loads only fill the image
// cache before painting.
void wait_for_images(ChatApp& app) {
    for (const Message& message : app.view.messages) {
        if (!message.attachment) continue;
        const auto* image = std::get_if<ImageAttachment>(&*message.attachment);
        if (image && check_image_source_permission(app.identity.permissions, image->blob)) {
            (void)app.framework.images.get(attachment_image_url(image->blob));
        }
    }
    for (const AttachableFile& entry : app.attachments.picker_entries) (void)app.framework.images.get(lossy_text(entry.path.string()));
    (void)app.framework.images.block_until_idle(std::chrono::seconds(3));
}

namespace {

// The shot as one frame of the window's sequence, painted into a scene kept for rendering.
class ShotHost final : public welm_ui::FrameHost {
public:
    // scene_name_ is a view, so the name passed in has to outlive the host; paint_shot keeps both
    // in one scope.
    ShotHost(ShotFrame& frame, welm_ui::State& state, std::string_view scene_name, welm_ui::launch::WindowSize size)
        : frame_(frame), state_(state), scene_name_(scene_name), size_(size) {}

    // Every frame edits the document that paint_shot set on the state, which must therefore be set
    // before the sequence runs.
    automerge_doc::Document& begin_frame(welm_ui::FrameClock::time_point) override { return *state_.document(); }

    // Images are waited for before every frame is reported as synced, so painting finds them
    // loaded.
    bool synced(welm_ui::FrameClock::time_point, bool) override {
        wait_for_images(frame_.app);
        return true;
    }

    welm_ui::Size layout_size() const override {
        return {static_cast<double>(size_.width), static_cast<double>(size_.height)};
    }

    void laid_out(welm_ui::Size) override {
        ChatApp& app = frame_.app;
        // The scenes' menus were opened before the window had a size; they open again inside it.
        if (app.popups.context_menu && !app.layout.window_rect.is_empty()) {
            ContextMenu& menu = app.popups.context_menu->menu;
            const welm_ui::Point at = menu.position;
            menu.open_at_clamped(static_cast<float>(at.x), static_cast<float>(at.y), app.layout.window_rect);
        }
        // Staging runs after layout because it reads the window rectangle and the surface's host
        // and frame rectangles.
        stage_floating_call_shot(app, scene_name_);
    }

    bool paint(welm_ui::FrameClock::time_point, welm_ui::FramePaint& paint) override {
        // The clock stands still in a shot: animations show their resting state.
        welm_ui::DrawContext context;
        // Painting draws into the ShotFrame's scene with permissive permissions and empty
        // presence, the same contexts the state was built with.
        welm_ui::Painter painter = paint.draw_app(state_, frame_.scene, context,
                                                  welm_ui::PermissionContext::permissive(),
                                                  welm_ui::PresenceCtx::empty());
        // The call surface, a window of its own on the desktop, is shown where it floats.
        frame_.app.draw_floating_surface(state_, painter);
        return true;
    }

    void finished(welm_ui::FrameClock::time_point, bool) override {}
    void end_frame(welm_ui::FrameClock::time_point, std::optional<welm_ui::widget::Heads>) override {}

private:
    ShotFrame& frame_;
    welm_ui::State& state_;
    std::string_view scene_name_;
    welm_ui::launch::WindowSize size_;
};

}  // namespace

// The scenario is applied before the state exists, so the first frame already shows it. The text
// scale comes from the theme, fonts are preloaded, and an empty document is set before the
// sequence runs. The frame returned owns both the app and the painted scene.
ShotFrame paint_shot(std::string_view scene_name, welm_ui::launch::WindowSize size,
                     const welm_ui::Theme& theme) {
    ShotFrame frame{new_shot_app_state(), welm_ui::Scene()};
    ChatApp& app = frame.app;
    apply_shot_scenario(app, scene_name);

    welm_ui::TextRenderer text;
    text.set_text_scale(theme.text_scale);
    welm_ui::State state(welm_ui::PresenceCtx::empty(), welm_ui::PermissionContext::permissive(), std::move(text),
                         theme);
    state.text_renderer().preload_fonts(app.text_fonts());
    state.set_document(std::make_shared<automerge_doc::Document>(automerge_doc::Document::create()));

    ShotHost host(frame, state, scene_name, size);
    welm_ui::FrameSequence sequence;
    (void)sequence.run(app, host, welm_ui::FrameClock::now());
    return frame;
}

namespace {

// Renders, encodes and publishes the shot. With `end_process`, a published shot ends the process
// at once with status 0: the application, the fonts and the worker threads are not torn down,
// since nothing after the file and the line on stdout can change the outcome.
welm::Expected<void, std::string> shoot(const welm_ui::launch::ScreenshotRequest& request,
                                        bool end_process) {
    if (!request.output) return welm::unexpected(std::string("missing screenshot output"));
    // Without a size the shot is 1280x800, and an optional text scale is applied on top of the
    // environment's theme.
    const welm_ui::launch::WindowSize size =
        request.size.value_or(welm_ui::launch::WindowSize{1280, 800});
    welm_ui::Theme theme = shot_theme();
    if (request.text_scale) theme = theme.with_text_scale(*request.text_scale);
    // A missing scene becomes the empty name, which no table entry matches, so the default state
    // is shot.
    ShotFrame frame = paint_shot(request.scene.value_or(std::string()), size, theme);

    welm_ui::OffscreenRenderer renderer(size.width, size.height);
    // The renderer has the shot's exact size, and an identity transform maps scene units one to
    // one onto pixels.
    if (auto rendered = renderer.render_resilient(frame.scene, welm_ui::Transform::identity());
        !rendered) {
        return welm::unexpected(rendered.error());
    }
    auto png = renderer.encode_png();
    if (!png) return welm::unexpected(png.error());
    if (auto published = publish(*request.output, *png); !published) return published;
    // The line is printed and stdout flushed only after a successful publish, so the line appears
    // only when the file is in place.
    std::printf("chat: wrote shot to %s\n", request.output->c_str());
    std::fflush(stdout);
    // _exit skips the stdio flush at exit, hence the flush of every stream first; under a
    // sanitizer the process returns normally instead.
    if (end_process && !welm_ui::kUnderSanitizer) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    return {};
}

}  // namespace

// Ends the process on success and returns only an error.
welm::Expected<void, std::string> render_shot(const welm_ui::launch::ScreenshotRequest& request) {
    return shoot(request, true);
}

// Returns to the caller in every case, so it can be called in-process.
welm::Expected<void, std::string> write_shot(const welm_ui::launch::ScreenshotRequest& request) {
    return shoot(request, false);
}

}  // namespace chat
