#include "welm_ui/surface_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "welm_ui/scene.h"
#include "welm_ui/sdl_cairo_target.h"
#include "welm_ui/x11_display.h"

namespace welm_ui::launch {
namespace {

namespace fs = floating_surface;

struct Placement {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
};

// Where a surface painting `outer` (main-window logical units) goes on the desktop.
Placement place(SDL_Window* main, const Rect& outer, double scale) {
    int mx = 0, my = 0;
    SDL_GetWindowPosition(main, &mx, &my);
    const auto px = [&](double v) {
        return static_cast<int>(std::lround(std::clamp(v * scale, -1.0e6, 1.0e6)));
    };
    return Placement{mx + px(outer.left), my + px(outer.top), std::max(px(outer.width()), 1),
                     std::max(px(outer.height()), 1)};
}

bool inside(const Rect& r, const Rect& bounds) {
    return r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right &&
           r.bottom <= bounds.bottom;
}

fs::ProtocolRect protocol_of(const Rect& r) {
    const auto whole = [](double v) {
        return static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0e9, 1.0e9)));
    };
    return fs::ProtocolRect{whole(r.left), whole(r.top), whole(r.width()), whole(r.height())};
}

// Whether a pointer button is down as far as SDL has seen: the surface window stays until SDL
// has had the release (a window destroyed under a held button never hears it, and SDL would then
// take the next press for a repeat and drop it).
bool pointer_held() {
    return SDL_GetMouseState(nullptr, nullptr) != 0;
}

}  // namespace

DesktopSurfaceHost::~DesktopSurfaceHost() {
    destroy();
}

void DesktopSurfaceHost::destroy() {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    key_.clear();
    bounds_.reset();
    placed_reported_ = false;
}

Rect DesktopSurfaceHost::host_rect(double scale) const {
    const int display = SDL_GetWindowDisplayIndex(main_);
    SDL_Rect usable;
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0 || !(scale > 0.0))
        return {};
    int mx = 0, my = 0;
    SDL_GetWindowPosition(main_, &mx, &my);
    return Rect{(usable.x - mx) / scale, (usable.y - my) / scale,
                (usable.x + usable.w - mx) / scale, (usable.y + usable.h - my) / scale};
}

void DesktopSurfaceHost::report_placed(const fs::FloatingSurfaceBounds& bounds, double dx,
                                       double dy) {
    const Rect content = bounds.rect.translated(dx, dy);
    events_.push_back(fs::FloatingSurfaceEvent{fs::FloatingSurfaceEvent::Kind::Placed, key_,
                                               protocol_of(content),
                                               Size{content.width(), content.height()}});
}

void DesktopSurfaceHost::update(fs::FloatingSurfaceHost& host, double scale, const Rect& window) {
    if (std::optional<fs::FloatingSurfaceRequest> request = host.take_floating_surface_request()) {
        if (window_ == nullptr) {
            const Placement at = place(main_, request->outer_rect.value_or(request->rect), scale);
            window_ = SDL_CreateWindow(
                request->title.c_str(), at.x, at.y, at.width, at.height,
                SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR);
            if (window_ == nullptr) {
                std::fprintf(stderr, "welm_ui: cannot open a window for the floating surface: %s\n",
                             SDL_GetError());
                events_.push_back(
                    fs::FloatingSurfaceEvent{fs::FloatingSurfaceEvent::Kind::ReattachRequested,
                                             request->surface_key,
                                             {},
                                             {}});
                return;
            }
            asked_x_ = at.x;
            asked_y_ = at.y;
            placed_reported_ = false;
            motion_seen_ = false;
        }
        key_ = request->surface_key;
    }
    if (window_ == nullptr) return;

    const std::vector<fs::FloatingSurfaceBounds> all = host.floating_surface_bounds();
    const auto entry = std::find_if(
        all.begin(), all.end(), [&](const fs::FloatingSurfaceBounds& b) { return b.key == key_; });
    if (entry == all.end()) {
        // Back in the window, or its call is over (perhaps by a press on the surface itself).
        if (pointer_held()) {
            bounds_.reset();
            return;
        }
        destroy();
        return;
    }
    bounds_ = *entry;
    const Placement at = place(main_, entry->outer_rect, scale);
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (w != at.width || h != at.height) SDL_SetWindowSize(window_, at.width, at.height);
    if (at.x != asked_x_ || at.y != asked_y_) {
        SDL_SetWindowPosition(window_, at.x, at.y);
        asked_x_ = at.x;
        asked_y_ = at.y;
    }
    // Where it was placed is told once the drag that brought it out has ended: told earlier, the
    // news would arrive after moves made since and take the surface back.
    if (!placed_reported_ && !pointer_held()) {
        report_placed(*entry, 0.0, 0.0);
        placed_reported_ = true;
    }
    // Dropped back onto the window: the window takes the surface once the pointer is let go.
    if (entry->handoff && !pointer_held() && inside(entry->outer_rect, window)) {
        events_.push_back(fs::FloatingSurfaceEvent{
            fs::FloatingSurfaceEvent::Kind::AdoptionConfirmed, key_, {}, {}});
        destroy();
    }
}

void DesktopSurfaceHost::paint(fs::FloatingSurfaceHost& host, State& state, DrawContext& context,
                               double scale) {
    if (window_ == nullptr || !bounds_) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    {
        const std::optional<sdl::CairoTarget> target = sdl::CairoTarget::open(*surface, scale);
        if (!target) return;
        Scene scene = Scene::for_surface(target->get());
        const Rect& outer = bounds_->outer_rect;
        scene.fill(Rect{0.0, 0.0, outer.width(), outer.height()}, state.theme().window_background,
                   Transform::identity());
        Painter painter =
            state.painter(scene, Transform::translation(-outer.left, -outer.top), context);
        host.draw_floating_surface(state, painter);
        scene.close_layers();
    }
    SDL_UpdateWindowSurface(window_);
}

void DesktopSurfaceHost::window_event(const SDL_WindowEvent& event, double scale) {
    (void)scale;
    if (event.event != SDL_WINDOWEVENT_CLOSE || window_ == nullptr) return;
    // Closed from outside: the surface goes back into the window.
    if (bounds_) {
        events_.push_back(fs::FloatingSurfaceEvent{
            fs::FloatingSurfaceEvent::Kind::GivenUp, key_, protocol_of(bounds_->rect), {}});
        events_.push_back(fs::FloatingSurfaceEvent{
            fs::FloatingSurfaceEvent::Kind::AdoptionConfirmed, key_, {}, {}});
    }
    destroy();
}

SDL_Event DesktopSurfaceHost::to_main_window(const SDL_Event& event) {
    SDL_Event out = event;
    int gx = 0, gy = 0, mx = 0, my = 0, wx = 0, wy = 0;
    pointer_on_screen(main_, gx, gy);
    SDL_GetWindowPosition(main_, &mx, &my);
    if (window_ != nullptr) SDL_GetWindowPosition(window_, &wx, &wy);
    const Uint32 main_id = SDL_GetWindowID(main_);
    switch (event.type) {
        case SDL_MOUSEMOTION:
            if (window_ != nullptr && event.motion.windowID == SDL_GetWindowID(window_))
                motion_seen_ = true;
            // The window may follow the pointer: where the pointer is now, not where it was
            // over the window when the event was made.
            out.motion.x = gx - mx;
            out.motion.y = gy - my;
            out.motion.windowID = main_id;
            break;
        case SDL_MOUSEBUTTONDOWN:
            // A press starts where it was made: the window stands still until a drag moves it.
            // SDL gives a press the position of the last move it saw; before any move over the
            // surface window (it opened under a still pointer) that was over another window, and
            // only the pointer's place now is right.
            if (event.button.windowID == main_id) break;
            out.button.x = motion_seen_ ? event.button.x + wx - mx : gx - mx;
            out.button.y = motion_seen_ ? event.button.y + wy - my : gy - my;
            out.button.windowID = main_id;
            if (event.button.button == SDL_BUTTON_LEFT) pressed_here_ = true;
            break;
        case SDL_MOUSEBUTTONUP:
            out.button.x = gx - mx;
            out.button.y = gy - my;
            out.button.windowID = main_id;
            if (event.button.button == SDL_BUTTON_LEFT) pressed_here_ = false;
            break;
        case SDL_MOUSEWHEEL:
            out.wheel.windowID = main_id;
            break;
        default:
            break;
    }
    return out;
}

std::optional<SDL_Event> DesktopSurfaceHost::follow_pointer(bool app_dragging) {
    if (!pressed_here_ && !app_dragging) return std::nullopt;
    if (!pointer_held()) {
        pressed_here_ = false;
        return std::nullopt;
    }
    SDL_Event motion;
    SDL_zero(motion);
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(main_);
    return to_main_window(motion);
}

std::vector<fs::FloatingSurfaceEvent> DesktopSurfaceHost::take_events() {
    return std::exchange(events_, {});
}

}  // namespace welm_ui::launch
