// Floating surfaces: a part of the application (the call surface) that the layer can host in a
// window of its own on the desktop. The application asks for a surface with a request, tells the
// layer where the surface is through its bounds, paints it on demand and hears back from the
// host through host events. All rectangles are in the main window's logical pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "welm_ui/geometry.h"

namespace welm_ui {

class State;
struct Painter;

namespace floating_surface {

// A rectangle as the host protocol carries it: position and size in whole main-window logical
// pixels.
struct ProtocolRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const ProtocolRect&) const = default;
};

// The rectangle of a protocol rectangle; none when it has no area.
std::optional<Rect> protocol_rect(const ProtocolRect& rect);

// A request to host a surface on the desktop.
struct FloatingSurfaceRequest {
    std::string title;
    std::string application_id;
    std::string surface_id;
    std::string surface_key;
    Rect rect;   // the surface's content
    Size size;
    // The whole painted area around the content (chrome and shadow), when known.
    std::optional<Rect> outer_rect;
    // The surface this one belongs to; none for a top-level surface.
    std::optional<std::string> parent_surface_id;
    // How often the request was made before; 0 the first time.
    std::uint32_t attempt = 0;
    bool operator==(const FloatingSurfaceRequest&) const = default;
};

// Where a hosted surface is: its content, the area it paints and takes input in, and whether a
// hand-over between desktop and window is in progress.
struct FloatingSurfaceBounds {
    std::string key;
    Rect rect;
    Rect outer_rect;
    bool handoff = false;
    bool operator==(const FloatingSurfaceBounds&) const = default;
};

// What the host tells the application about a surface.
struct FloatingSurfaceEvent {
    enum class Kind : std::uint8_t {
        Placed = 1,             // shown or moved on the desktop: rect and size
        GivenUp = 2,            // the host let the surface go: rect
        AdoptionConfirmed = 3,  // the window took the surface back
        ReattachRequested = 4,  // the host cannot keep the surface
        ReattachRequestedByUser = 5,
    };
    Kind kind = Kind::Placed;
    std::string key;
    ProtocolRect rect;
    Size size;
    bool operator==(const FloatingSurfaceEvent&) const = default;
};

// The floating-surface host interface a widget offers the layer (widget::floating_surface_host).
class FloatingSurfaceHost {
public:
    virtual ~FloatingSurfaceHost() = default;

    // The request the application holds, moved out.
    virtual std::optional<FloatingSurfaceRequest> take_floating_surface_request() { return std::nullopt; }
    // Whether the hosted surface stays above other windows.
    virtual bool floating_surface_always_on_top() const { return true; }
    // The opacity the host gives the hosted surface.
    virtual float floating_surface_opacity() const { return 1.0f; }
    // Paints the hosted surfaces into the painter's scene.
    virtual void draw_floating_surface(State& state, Painter& painter) {
        (void)state;
        (void)painter;
    }
    virtual std::vector<FloatingSurfaceBounds> floating_surface_bounds() const { return {}; }
    // The key of the application's surface while it has one.
    virtual std::optional<std::string> floating_surface_key() const { return std::nullopt; }
    // The rectangle the host keeps surfaces in (the usable desktop, in window coordinates).
    virtual void set_surface_host_rect(Rect rect) { (void)rect; }
    virtual void confirm_floating_adoption(const FloatingSurfaceEvent& event) { (void)event; }

protected:
    FloatingSurfaceHost() = default;
    FloatingSurfaceHost(const FloatingSurfaceHost&) = default;
    FloatingSurfaceHost& operator=(const FloatingSurfaceHost&) = default;
    FloatingSurfaceHost(FloatingSurfaceHost&&) = default;
    FloatingSurfaceHost& operator=(FloatingSurfaceHost&&) = default;
};

}  // namespace floating_surface
}  // namespace welm_ui
