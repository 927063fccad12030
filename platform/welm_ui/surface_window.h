// The desktop host of the application's floating surface (internal to the launch library): when
// the application asks for a desktop surface, a borderless window that stays above the others
// shows it where it was dropped, follows it while it is dragged, passes the pointer on to the
// application in main-window coordinates, and goes away when the surface is no longer on the
// desktop (re-attached, or its call ended). What became of the surface is reported back as host
// events. It works on whether the main window is covered or minimised.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

#include "welm_ui/floating_surface.h"
#include "welm_ui/geometry.h"
#include "welm_ui/state.h"

namespace welm_ui::launch {

class DesktopSurfaceHost {
  public:
    explicit DesktopSurfaceHost(SDL_Window* main) : main_(main) {}
    ~DesktopSurfaceHost();
    DesktopSurfaceHost(const DesktopSurfaceHost&) = delete;
    DesktopSurfaceHost& operator=(const DesktopSurfaceHost&) = delete;

    // The surface window's id; 0 while there is none.
    Uint32 window_id() const { return window_ != nullptr ? SDL_GetWindowID(window_) : 0; }
    SDL_Window* window() const { return window_; }

    // The usable area of the main window's display, in main-window logical units.
    Rect host_rect(double scale) const;

    // Once per frame, after the application's layout: takes a new request, follows the surface's
    // bounds, and hands a surface dropped back onto the window (`window` in logical units) to
    // the application once the pointer is let go.
    void update(floating_surface::FloatingSurfaceHost& host, double scale, const Rect& window);
    // Paints the surface into its window; after the main window was drawn, since the surface
    // adds its targets to the application's.
    void paint(floating_surface::FloatingSurfaceHost& host, State& state, DrawContext& context,
               double scale);

    // An event of the surface window (its id is window_id()).
    void window_event(const SDL_WindowEvent& event, double scale);
    // A pointer event as the main window would see it: a press where it was made, moves and
    // releases where the pointer is now (the window under the pointer may be moving with it).
    SDL_Event to_main_window(const SDL_Event& event);
    // While a press that began on the surface window, or a drag of the floating surface
    // (`app_dragging`), is held: a pointer move to where the pointer is now. SDL drops moves
    // that keep the pointer's place within a window, which is what a window following the
    // pointer does, so the loop asks for this every frame.
    std::optional<SDL_Event> follow_pointer(bool app_dragging);

    // The events for the application, oldest first, moved out.
    std::vector<floating_surface::FloatingSurfaceEvent> take_events();

  private:
    void destroy();
    void report_placed(const floating_surface::FloatingSurfaceBounds& bounds, double dx, double dy);

    SDL_Window* main_;
    SDL_Window* window_ = nullptr;
    std::string key_;
    std::optional<floating_surface::FloatingSurfaceBounds> bounds_;  // as last followed
    bool placed_reported_ = false;
    bool pressed_here_ = false;
    bool motion_seen_ = false;  // SDL reported a move over the surface window
    int asked_x_ = 0;
    int asked_y_ = 0;
    std::vector<floating_surface::FloatingSurfaceEvent> events_;
};

}  // namespace welm_ui::launch
