// The painting scene: what a frame is drawn into. Every paint call gets its whole transform
// (logical units to the target), so calls do not depend on each other; layers add a clip and,
// below full opacity or with another blend mode, composite their content as a group.
//
// A scene either records (the "new, empty scene" replayed later by OffscreenRenderer) or draws
// straight onto a target surface (the window). Invalid geometry (not finite, a transform that
// cannot be inverted) is skipped, so one bad call never spoils the rest of the frame.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "welm_ui/color.h"
#include "welm_ui/geometry.h"
#include "welm_ui/image.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace welm_ui {

struct RoundedRect {
    Rect rect;
    double radius = 0.0;  // limited to half the smaller side
};

struct Circle {
    Point center;
    double radius = 0.0;
};

struct Line {
    Point from;
    Point to;
};

// A free-form path.
class Path {
public:
    Path& move_to(Point p);
    Path& line_to(Point p);
    Path& curve_to(Point c1, Point c2, Point end);
    Path& close();

    struct Op {
        enum class Kind : std::uint8_t { Move, Line, Curve, Close };
        Kind kind;
        Point p[3];
    };
    const std::vector<Op>& ops() const { return ops_; }

private:
    std::vector<Op> ops_;
};

using Shape = std::variant<Rect, RoundedRect, Circle, Line, Path>;

// Strokes always use round joins, round caps, miter limit 4 and no dashes.
struct StrokeStyle {
    double width = 1.0;
};

enum class BlendMode : std::uint8_t { Normal, Multiply, Screen, Overlay, Darken, Lighten };

class Scene {
public:
    // A new, empty recording scene. `device_scale` is the scale it will most likely be
    // rendered at; one-pixel lines are placed on whole device pixels for it.
    explicit Scene(double device_scale = 1.0);
    // A scene drawing straight onto `target` (which must outlive the scene).
    static Scene for_surface(cairo_surface_t* target);

    Scene(Scene&& other) noexcept;
    Scene& operator=(Scene&& other) noexcept;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene();

    // Fills with the non-zero rule. A line fills nothing.
    void fill(const Shape& shape, Color color, const Transform& transform);
    // A horizontal or vertical line of width 1 is moved onto the centre of a device pixel row
    // or column, so it stays sharp at any scale.
    void stroke(const Shape& shape, const StrokeStyle& style, Color color, const Transform& transform);
    // Paints `image` scaled into `dest` (bilinear), at `opacity`.
    void draw_image(const Image& image, const Rect& dest, const Transform& transform, float opacity = 1.0f);
    // Fills `dest`, with corners rounded by `radius`, with `image` scaled to cover it (the
    // image keeps its proportions; what overhangs is cut off evenly on both sides).
    void draw_image_cover(const Image& image, const Rect& dest, double radius, const Transform& transform);

    // Pushes a layer clipped to `clip` (under `transform`); content until the matching pop is
    // composited with `blend` at `opacity` (clamped to 0..1).
    void push_layer(BlendMode blend, float opacity, const Rect& clip, const Transform& transform);
    // A layer with normal blending and opacity 1 that only clips.
    void push_clip(const Rect& clip, const Transform& transform) {
        push_layer(BlendMode::Normal, 1.0f, clip, transform);
    }
    // Pops the layer pushed last; nothing when no layer is open.
    void pop_layer();
    std::size_t layer_depth() const { return layers_.size(); }
    // Pops every open layer.
    void close_layers();

    bool is_recording() const { return recording_; }
    // The recording surface of a recording scene (null for a direct one).
    cairo_surface_t* recording_surface() const { return recording_ ? target_ : nullptr; }
    // The Cairo context, for the layer's own painters (text). Its matrix is undefined between
    // calls: set it inside cairo_save / cairo_restore.
    cairo_t* cairo() const { return cr_; }

private:
    Scene(cairo_surface_t* target, bool recording);
    void release();

    cairo_surface_t* target_ = nullptr;  // owned when recording
    cairo_t* cr_ = nullptr;
    bool recording_ = false;
    double device_scale_ = 1.0;
    struct Layer {
        bool group = false;
        float opacity = 1.0f;
        BlendMode blend = BlendMode::Normal;
    };
    std::vector<Layer> layers_;
};

// `scene.draw_image_cover` under its painter's name.
inline void paint_image_cover(Scene& scene, const Transform& transform, const Image& image, const Rect& rect,
                              double radius) {
    scene.draw_image_cover(image, rect, radius, transform);
}

// Sets `transform` on `cr` when it is usable (finite and invertible). False otherwise.
bool set_transform(cairo_t* cr, const Transform& transform);

}  // namespace welm_ui
