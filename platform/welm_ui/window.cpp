#include "welm_ui/window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_portal/appearance.h"
#include "welm_ui/clipboard.h"
#include "welm_ui/desktop_look.h"
#include "welm_ui/frame_access.h"
#include "welm_ui/frame_sequence.h"
#include "welm_ui/kept_state.h"
#include "welm_ui/scene.h"
#include "welm_ui/sdl_cairo_target.h"
#include "welm_ui/sdl_events.h"
#include "welm_ui/search_overlay.h"
#include "welm_ui/session_host.h"
#include "welm_ui/state.h"
#include "welm_ui/store_notice.h"
#include "welm_ui/surface_window.h"
#include "welm_ui/x11_display.h"

namespace welm_ui::launch {
namespace {

// The user event that wakes the loop; 0 while no loop runs.
std::atomic<Uint32> g_wake_event{0};
// The user event that wakes the loop for its services, and whether one is queued.
std::atomic<Uint32> g_service_event{0};
std::atomic<bool> g_service_wake_queued{false};

struct SdlVideo {
    bool ok = false;
    SdlVideo() { ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; }
    ~SdlVideo() {
        if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};

int fail(const std::string& message) {
    std::fprintf(stderr, "welm_ui: %s\n", message.c_str());
    return 1;
}

// Ctrl+Q closes the window as its close button does.
bool is_quit_key(const SDL_Event& e) {
    return e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_q && (e.key.keysym.mod & KMOD_CTRL) != 0 &&
           (e.key.keysym.mod & KMOD_ALT) == 0;
}

bool is_pointer_event(const SDL_Event& e) {
    return e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP ||
           e.type == SDL_MOUSEWHEEL;
}

Uint32 pointer_window_id(const SDL_Event& e) {
    switch (e.type) {
        case SDL_MOUSEMOTION:
            return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return e.button.windowID;
        case SDL_MOUSEWHEEL:
            return e.wheel.windowID;
        default:
            return 0;
    }
}

// The window's place from the last run, fitted to the display it lies on (kept::fit_to_screen);
// none when it lies on none, and the window opens at the default size where the system puts it.
std::optional<kept::WindowPlace> usable_place(const std::optional<kept::WindowPlace>& kept, int default_w,
                                              int default_h) {
    if (!kept) return std::nullopt;
    std::vector<kept::Screen> screens;
    const int displays = SDL_GetNumVideoDisplays();
    for (int i = 0; i < displays; ++i) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
        SDL_Rect usable = bounds;
        if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
        screens.push_back({{bounds.x, bounds.y, bounds.w, bounds.h}, {usable.x, usable.y, usable.w, usable.h}});
    }
    return kept::fit_to_screen(*kept, screens, default_w, default_h);
}

class Loop final : public FrameHost {
public:
    Loop(const WindowOptions& options, SDL_Window* window, DocumentStore& store, kept::KeptFiles& kept)
        : options_(options),
          window_(window),
          store_(store),
          kept_(kept),
          sessions_(kept),
          surfaces_(window),
          overlay_(request_frame),
          state_(PresenceCtx::empty(), PermissionContext::permissive(), TextRenderer(), Theme::dark()) {
        xft_scale_ = x11_scale(window_);
        update_geometry();
        // The desktop is followed for what the command line leaves to it.
        if (!options_.look.theme || !options_.look.text_scale) {
            appearance_ = std::make_unique<desktop_portal::AppearanceWatch>([] { request_frame(); },
                                                                             std::chrono::milliseconds(1500));
        }
        follow_appearance();
    }

    int run(widget::Widget& app) {
        app_ = &app;
        state_.text_renderer().preload_fonts(app.text_fonts());
        // A call kept by the last run comes back before the first frame.
        sessions_.start(app_->realtime_continuity_mut(), store_.document());
        clear_stale_call();
        bool running = true;
        bool frame_due = true;
        while (running) {
            const auto frame_start = std::chrono::steady_clock::now();
            if (frame_due) {
                if (!frame()) return 1;
                frame_due = false;
            }
            std::chrono::microseconds wait = options_.idle_tick;
            if (wants_frames()) {
                const std::chrono::microseconds interval =
                    animating() ? options_.animation_interval : options_.steady_interval;
                const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - frame_start);
                wait = spent < interval ? interval - spent : std::chrono::microseconds(0);
            }
            running = wait_for_events(std::chrono::steady_clock::now() + wait);
            frame_due = true;
        }
        return 0;
    }

private:
    bool animating() const { return app_->needs_animation_frame() || frames_.children_animating(*app_); }
    bool wants_frames() const { return animating() || app_->needs_steady_frames(); }

    // Waits for events until `deadline` and dispatches them. A wake for the services is served on
    // the spot and ends the wait only when a service wants a frame. False when the loop is to end.
    bool wait_for_events(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            const auto left = deadline > now ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                                             : std::chrono::milliseconds(0);
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, static_cast<int>(left.count())) == 0) return true;
            bool others = false;
            bool running = true;
            do {
                if (g_service_event.load() != 0 && event.type == g_service_event.load()) {
                    g_service_wake_queued = false;
                    continue;
                }
                others = true;
                running = dispatch(event);
            } while (running && SDL_PollEvent(&event) != 0);
            if (!running) return false;
            if (others || serve_services()) return true;
        }
    }

    launch::ServiceContext service_context() {
        int x = 0;
        int y = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        const bool focused = (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
        launch::ServiceContext context{*app_, store_.document(), state_, Point{static_cast<double>(x),
                                      static_cast<double>(y)}, scale_, focused};
        // The search overlay's nodes are published with the application's.
        context.access_tree = [this](a11y::AccessNode& root) {
            if (!overlay_.is_open()) return app_->accessibility(state_, root);
            root = frame_access_tree(*app_, state_, &overlay_);
            return true;
        };
        context.semantic_action = [this](std::string_view id, const a11y::SemanticRequest& request) {
            return frame_semantic_action(*app_, &overlay_, id, request, store_.document());
        };
        context.present = [this] {
            SDL_ShowWindow(window_);
            if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(window_);
            SDL_RaiseWindow(window_);
            paint_due_ = true;
        };
        return context;
    }

    // Runs what the services received; whether one wants a frame.
    bool serve_services() {
        if (options_.services.empty()) return false;
        launch::ServiceContext context = service_context();
        bool frame = false;
        for (LoopService* service : options_.services) frame = service->serve(context) || frame;
        return frame;
    }

    void update_geometry() {
        int ww = 0, wh = 0, pw = 0, ph = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        SDL_GetWindowSizeInPixels(window_, &pw, &ph);
        pixel_w_ = pw;
        pixel_h_ = ph;
        translation_.pointer_scale = ww > 0 ? static_cast<double>(pw) / ww : 1.0;
        if (ww > 0 && pw != ww) {
            scale_ = static_cast<double>(pw) / ww;
        } else {
            scale_ = xft_scale_.value_or(1.0);
        }
    }

    Size logical_size() const { return {pixel_w_ / scale_, pixel_h_ / scale_}; }

    void deliver(const Event& event, const EventContext& context) {
        automerge_doc::Document& doc = store_.document();
        // The search takes every input event while it is open; Ctrl+K and Ctrl+F open it with the
        // application's providers of the moment.
        if (overlay_.is_open()) {
            if (overlay_.handle_event(event, context, scale_, *app_, doc)) return;
        } else if (notice_.handle_event(event, scale_)) {
            return;
        } else if (search::SearchOverlay::opens(event, context)) {
            search::Providers providers;
            app_->search_provider(doc, providers);
            overlay_.open(std::move(providers));
            return;
        }
        bool handled = false;
        app_->handle_event(event, context, doc, handled, scale_, frames_.layout_context());
    }

    // The window closes: a running call is handed over and the window's place kept, then the
    // application hears of it.
    bool close(const EventContext& context) {
        const realtime::RealtimeContinuity* continuity = app_->realtime_continuity();
        sessions_.close(continuity != nullptr ? continuity->save_call_continuation() : std::nullopt);
        keep_window_place();
        deliver(CloseEvent{}, context);
        return false;
    }

    void keep_window_place() {
        if (!kept_.enabled()) return;
        kept::WindowPlace place;
        SDL_GetWindowPosition(window_, &place.x, &place.y);
        // The place is asked for again as the frame's outer corner: a reparenting window manager
        // puts its frame there and the window inside it, so keeping the inner corner would open
        // the window one frame edge further down and right at every start.
        int top = 0, left = 0, bottom = 0, right = 0;
        if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0) {
            place.x -= left;
            place.y -= top;
        }
        SDL_GetWindowSize(window_, &place.width, &place.height);
        if (place.width > 0 && place.height > 0) kept_.keep_window_place(place);
    }

    // Takes the local user out of a call that a restart could not carry over, and, when no call
    // was carried over, out of every call an earlier run left them in.
    void clear_stale_call() {
        std::vector<std::string> channels;
        if (std::optional<std::string> channel = sessions_.take_stale_channel()) channels.push_back(*channel);
        if (sessions_.take_stale_everywhere()) {
            if (const realtime::RealtimeContinuity* continuity = app_->realtime_continuity()) {
                for (std::string& channel : continuity->local_user_calls(store_.document())) {
                    if (std::find(channels.begin(), channels.end(), channel) == channels.end())
                        channels.push_back(std::move(channel));
                }
            }
        }
        if (options_.registry == nullptr) return;
        for (const std::string& channel : channels) {
            realtime::leave_stale_call(*app_, store_.document(), *options_.registry, channel);
        }
    }

    // False when the loop is to end.
    bool dispatch(const SDL_Event& e) {
        paint_due_ = true;
        const EventContext context{sdl::modifier_bits(static_cast<Uint16>(SDL_GetModState())), 0};
        if (e.type == SDL_QUIT || is_quit_key(e)) return close(context);
        const Uint32 surface_id = surfaces_.window_id();
        if (e.type == SDL_WINDOWEVENT) {
            if (surface_id != 0 && e.window.windowID == surface_id) {
                surfaces_.window_event(e.window, scale_);
                return true;
            }
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) return close(context);
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                update_geometry();
                deliver(ResizeEvent{logical_size()}, context);
                return true;
            }
        }
        // The surface window's pointer reaches the application as the main window's; while the
        // floating surface is dragged, every move and release is taken where the pointer is.
        const bool from_surface = surface_id != 0 && is_pointer_event(e) && pointer_window_id(e) == surface_id;
        const bool dragging =
            app_->floating_drag_active() && (e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONUP);
        const SDL_Event event = from_surface || dragging ? surfaces_.to_main_window(e) : e;
        for (const sdl::Translated& t : sdl::translate(event, translation_)) deliver(t.event, t.context);
        return true;
    }

    // Whether this frame paints: the first one, after input or window events, after a service
    // acted, while something animates, when the application changed since it was drawn, and at
    // least every repaint_interval. A frame that does not paint only syncs.
    bool paint_wanted(std::chrono::steady_clock::time_point now) const {
        if (!drawn_ || paint_due_ || now - last_paint_ >= options_.repaint_interval) return true;
        // The search overlay follows its own results: it paints every frame. A call surface on
        // the desktop is painted with the window, when the application changed or animates (its
        // window follows a drag without a paint).
        if (overlay_.is_open()) return true;
        return app_->redraws_every_frame() || app_->has_damage() || app_->needs_animation_frame() ||
               frames_.children_animating(*app_);
    }

    void deliver_host_events() {
        if (realtime::RealtimeHost* host = app_->realtime_host()) {
            for (const realtime::HostEvent& event : sessions_.take_events()) host->handle_realtime_host_event(event);
        }
        if (floating_surface::FloatingSurfaceHost* host = app_->floating_surface_host_mut()) {
            for (const floating_surface::FloatingSurfaceEvent& event : surfaces_.take_events()) {
                host->confirm_floating_adoption(event);
            }
        }
    }

    // After the frame: the application's host requests are answered and its call followed.
    void follow_realtime() {
        realtime::RealtimeHost* host = app_->realtime_host();
        const realtime::RealtimeContinuity* continuity = app_->realtime_continuity();
        std::vector<realtime::HostRequest> requests;
        if (host != nullptr) requests = host->realtime_session();
        sessions_.after_frame(std::move(requests),
                              continuity != nullptr ? continuity->save_call_continuation() : std::nullopt);
        clear_stale_call();
    }

    bool frame() { return frames_.run(*app_, *this, std::chrono::steady_clock::now()); }

    // Takes the theme the command line and the desktop ask for now, where the desktop changed.
    void follow_appearance() {
        const std::uint64_t generation = appearance_ ? appearance_->generation() : 0;
        if (appearance_seen_ && *appearance_seen_ == generation) return;
        appearance_seen_ = generation;
        state_.set_theme(window_theme(options_.look, appearance_ ? appearance_->current() : desktop_portal::Appearance{}));
        paint_due_ = true;
    }

    // The frame's steps (FrameSequence).
    automerge_doc::Document& begin_frame(FrameClock::time_point now) override {
        store_.before_frame(now);
        follow_appearance();
        deliver_host_events();
        // A drag on the surface window follows the pointer even when SDL reports no move.
        if (const std::optional<SDL_Event> follow = surfaces_.follow_pointer(app_->floating_drag_active())) {
            const Point at{follow->motion.x * translation_.pointer_scale, follow->motion.y * translation_.pointer_scale};
            if (translation_.last_pointer != at) {
                for (const sdl::Translated& t : sdl::translate(*follow, translation_)) deliver(t.event, t.context);
            }
        }
        // The application answers outside callers once it has made its first frame.
        if (drawn_ && serve_services()) paint_due_ = true;
        return store_.document();
    }

    bool synced(FrameClock::time_point now, bool relayout_requested) override {
        if (relayout_requested) paint_due_ = true;
        if (notice_.update(store_.notices())) paint_due_ = true;
        if (!paint_wanted(now)) return false;
        paint_due_ = false;
        last_paint_ = now;
        return true;
    }

    Size layout_size() const override { return logical_size(); }

    void laid_out(Size logical) override {
        if (floating_surface::FloatingSurfaceHost* host = app_->floating_surface_host_mut()) {
            host->set_surface_host_rect(surfaces_.host_rect(scale_));
            surfaces_.update(*host, scale_, Rect{0.0, 0.0, logical.width, logical.height});
            // Told at once: pointer events dispatched before the next frame must find the surface
            // where the host has it.
            for (const floating_surface::FloatingSurfaceEvent& event : surfaces_.take_events()) {
                host->confirm_floating_adoption(event);
            }
        }
        overlay_.poll();
    }

    void finished(FrameClock::time_point, bool painted) override {
        follow_realtime();
        if (!painted) return;
        drawn_ = true;
        if (!options_.services.empty()) {
            launch::ServiceContext context = service_context();
            for (LoopService* service : options_.services) service->after_frame(context);
        }
    }

    void end_frame(FrameClock::time_point now, std::optional<widget::Heads> reports) override {
        store_.after_frame(now, std::move(reports));
    }

    // Draws the frame where nothing shows it, while the main window is minimised or hidden: the
    // application still lays out its targets, and the floating surface keeps working.
    void draw_unseen(std::chrono::steady_clock::time_point now, FramePaint& paint) {
        Scene scene(scale_);
        DrawContext context{now, scale_};
        (void)paint.draw_app(state_, scene, context, permissions_, presence_);
        paint_surface(now);
    }

    void paint_surface(std::chrono::steady_clock::time_point now) {
        if (floating_surface::FloatingSurfaceHost* host = app_->floating_surface_host_mut()) {
            DrawContext context{now, scale_};
            surfaces_.paint(*host, state_, context, scale_);
        }
    }

    bool paint(FrameClock::time_point now, FramePaint& paint) override {
        if ((SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0) {
            draw_unseen(now, paint);
            return true;
        }
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr) {
            std::fprintf(stderr, "welm_ui: no window surface: %s\n", SDL_GetError());
            return false;
        }
        {
            const std::optional<sdl::CairoTarget> target = sdl::CairoTarget::open(*surface, scale_);
            if (!target) {
                std::fprintf(stderr, "welm_ui: unexpected window surface format %s\n",
                             SDL_GetPixelFormatName(surface->format->format));
                return false;
            }
            Scene scene = Scene::for_surface(target->get());
            const Size logical = paint.size();
            DrawContext context{now, scale_};
            Painter painter = paint.draw_app(state_, scene, context, permissions_, presence_);
            notice_.draw(painter, Rect{0.0, 0.0, logical.width, logical.height});
            scene.close_layers();
            overlay_.draw(painter, Rect{0.0, 0.0, logical.width, logical.height});
            scene.close_layers();
        }
        SDL_UpdateWindowSurface(window_);
        paint_surface(now);
        return true;
    }

    const WindowOptions& options_;
    SDL_Window* window_;
    DocumentStore& store_;
    kept::KeptFiles& kept_;
    realtime::LocalSessionHost sessions_;
    DesktopSurfaceHost surfaces_;
    search::SearchOverlay overlay_;
    StoreNotice notice_;
    State state_;
    PermissionContext permissions_ = PermissionContext::permissive();
    PresenceCtx presence_ = PresenceCtx::empty();
    widget::Widget* app_ = nullptr;
    FrameSequence frames_;
    sdl::TranslationState translation_;
    std::optional<double> xft_scale_;
    std::unique_ptr<desktop_portal::AppearanceWatch> appearance_;
    std::optional<std::uint64_t> appearance_seen_;
    double scale_ = 1.0;
    bool drawn_ = false;
    bool paint_due_ = true;  // input, a window event or a service asked for a painted frame
    std::chrono::steady_clock::time_point last_paint_{};
    int pixel_w_ = 0;
    int pixel_h_ = 0;
};

}  // namespace

int run_window(const WindowOptions& options, const BuildApp& build_app, DocumentStore& store) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // A press that gives a window the focus still counts, as in every other program on the
    // desktop. SDL drops it otherwise, and under a window manager that focuses on a click the
    // first press on the call surface would not start its drag back into the window.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SdlVideo video;
    if (!video.ok) return fail(std::string("cannot start the window system: ") + SDL_GetError());
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const char* driver = SDL_GetCurrentVideoDriver();
    if ((chosen == nullptr || *chosen == '\0') && driver != nullptr &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        return fail("no display available (set DISPLAY or WAYLAND_DISPLAY)");
    }
    kept::KeptFiles kept(store.data_directory());
    int x = SDL_WINDOWPOS_UNDEFINED;
    int y = SDL_WINDOWPOS_UNDEFINED;
    int w = static_cast<int>(std::min<std::uint32_t>(options.size.width ? options.size.width : 1280, 16384));
    int h = static_cast<int>(std::min<std::uint32_t>(options.size.height ? options.size.height : 800, 16384));
    if (const std::optional<kept::WindowPlace> place = usable_place(kept.window_place(), w, h)) {
        x = place->x;
        y = place->y;
        w = place->width;
        h = place->height;
    }
    std::unique_ptr<SDL_Window, WindowDeleter> window(SDL_CreateWindow(
        options.title.c_str(), x, y, w, h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window) return fail(std::string("cannot create the window: ") + SDL_GetError());
    SDL_StartTextInput();
    clipboard::set_backend(clipboard::Backend{
        [] {
            std::optional<std::string> text;
            if (SDL_HasClipboardText()) {
                char* raw = SDL_GetClipboardText();
                if (raw != nullptr) {
                    text = std::string(raw);
                    SDL_free(raw);
                }
            }
            return text;
        },
        [](std::string_view text) { SDL_SetClipboardText(std::string(text).c_str()); }});

    static const Uint32 wake = SDL_RegisterEvents(1);
    g_wake_event.store(wake == static_cast<Uint32>(-1) ? 0 : wake);
    static const Uint32 service_wake = SDL_RegisterEvents(1);
    g_service_event.store(service_wake == static_cast<Uint32>(-1) ? 0 : service_wake);
    g_service_wake_queued = false;

    int status = 0;
    {
        std::unique_ptr<widget::Widget> app = build_app ? build_app() : nullptr;
        if (!app) {
            status = fail("the application could not be built");
        } else {
            Loop loop(options, window.get(), store, kept);
            status = loop.run(*app);
        }
        // The application is released before the document is saved for the last time.
    }
    g_wake_event.store(0);
    g_service_event.store(0);
    SDL_StopTextInput();
    clipboard::set_backend({});
    return status;
}

void request_frame() {
    const Uint32 type = g_wake_event.load();
    if (type == 0) return;
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    SDL_PushEvent(&event);
}

void request_service() {
    const Uint32 type = g_service_event.load();
    if (type == 0 || g_service_wake_queued.exchange(true)) return;
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    if (SDL_PushEvent(&event) != 1) g_service_wake_queued = false;
}

}  // namespace welm_ui::launch
