#include "welm_ui/surface_window.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "welm_ui/scene.h"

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

bool pointer_held() {
    return (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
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
    cairo_format_t format;
    if (surface->format->format == SDL_PIXELFORMAT_RGB888) {
        format = CAIRO_FORMAT_RGB24;
    } else if (surface->format->format == SDL_PIXELFORMAT_ARGB8888) {
        format = CAIRO_FORMAT_ARGB32;
    } else {
        return;
    }
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    cairo_surface_t* target =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels), format,
                                            surface->w, surface->h, surface->pitch);
    cairo_surface_set_device_scale(target, scale, scale);
    {
        Scene scene = Scene::for_surface(target);
        const Rect& outer = bounds_->outer_rect;
        scene.fill(Rect{0.0, 0.0, outer.width(), outer.height()}, state.theme().window_background,
                   Transform::identity());
        Painter painter =
            state.painter(scene, Transform::translation(-outer.left, -outer.top), context);
        host.draw_floating_surface(state, painter);
        scene.close_layers();
    }
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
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

SDL_Event DesktopSurfaceHost::to_main_window(const SDL_Event& event) const {
    SDL_Event out = event;
    int gx = 0, gy = 0, mx = 0, my = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(main_, &mx, &my);
    const Uint32 main_id = SDL_GetWindowID(main_);
    switch (event.type) {
        case SDL_MOUSEMOTION:
            out.motion.x = gx - mx;
            out.motion.y = gy - my;
            out.motion.windowID = main_id;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            out.button.x = gx - mx;
            out.button.y = gy - my;
            out.button.windowID = main_id;
            break;
        case SDL_MOUSEWHEEL:
            out.wheel.windowID = main_id;
            break;
        default:
            break;
    }
    return out;
}

std::vector<fs::FloatingSurfaceEvent> DesktopSurfaceHost::take_events() {
    return std::exchange(events_, {});
}

}  // namespace welm_ui::launch
