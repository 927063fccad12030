/*
 * Draws shapes, images and layers through Cairo. Each paint call saves the context and installs
 * its own transform with set_transform. It then builds a path or rectangle, paints and restores,
 * so no state carries from one call to the next. Layers are the exception: push_layer saves and
 * clips and may open a group. That save stays open until pop_layer composites the group and
 * restores. A Scene owns its context and, when recording, its surface. Moving a Scene hands both
 * over, and release closes open layers before destroying them.
 */
#include "welm_ui/scene.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace welm_ui {
namespace {

// These checks drop any shape or transform that has a NaN or infinite coordinate before it reaches
// Cairo.
bool finite(double v) { return std::isfinite(v); }
bool finite(Point p) { return finite(p.x) && finite(p.y); }
bool finite(const Rect& r) { return finite(r.left) && finite(r.top) && finite(r.right) && finite(r.bottom); }

void set_color(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// The return after the switch handles a value outside the enum, which is drawn as Normal.
cairo_operator_t to_operator(BlendMode mode) {
    switch (mode) {
        case BlendMode::Normal:
            return CAIRO_OPERATOR_OVER;
        case BlendMode::Multiply:
            return CAIRO_OPERATOR_MULTIPLY;
        case BlendMode::Screen:
            return CAIRO_OPERATOR_SCREEN;
        case BlendMode::Overlay:
            return CAIRO_OPERATOR_OVERLAY;
        case BlendMode::Darken:
            return CAIRO_OPERATOR_DARKEN;
        case BlendMode::Lighten:
            return CAIRO_OPERATOR_LIGHTEN;
    }
    return CAIRO_OPERATOR_OVER;
}

void add_rounded_rect(cairo_t* cr, const Rect& r, double radius) {
    const double w = r.width();
    const double h = r.height();
    // Clamps the radius to half the smaller side and to at least zero: a 40x10 rect with radius 8
    // gets 5, giving fully round ends.
    double rad = std::max(0.0, std::min({radius, w / 2.0, h / 2.0}));
    if (!(rad > 0.0)) {
        cairo_rectangle(cr, r.left, r.top, w, h);
        return;
    }
    const double pi = 3.14159265358979323846;
    // A new sub-path keeps the first arc from being joined to an earlier point; the arcs run
    // clockwise from top right in y-down space.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.right - rad, r.top + rad, rad, -pi / 2, 0);
    cairo_arc(cr, r.right - rad, r.bottom - rad, rad, 0, pi / 2);
    cairo_arc(cr, r.left + rad, r.bottom - rad, rad, pi / 2, pi);
    cairo_arc(cr, r.left + rad, r.top + rad, rad, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// Adds the shape's path in user space; false when there is nothing to draw.
bool add_shape(cairo_t* cr, const Shape& shape, bool for_fill) {
    return std::visit(
        [&](const auto& s) -> bool {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Rect>) {
                if (!finite(s) || s.is_empty()) return false;
                cairo_rectangle(cr, s.left, s.top, s.width(), s.height());
                return true;
            } else if constexpr (std::is_same_v<T, RoundedRect>) {
                if (!finite(s.rect) || !finite(s.radius) || s.rect.is_empty()) return false;
                add_rounded_rect(cr, s.rect, s.radius);
                return true;
            } else if constexpr (std::is_same_v<T, Circle>) {
                if (!finite(s.center) || !finite(s.radius) || !(s.radius > 0.0)) return false;
                cairo_new_sub_path(cr);
                cairo_arc(cr, s.center.x, s.center.y, s.radius, 0, 2 * 3.14159265358979323846);
                cairo_close_path(cr);
                return true;
            } else if constexpr (std::is_same_v<T, Line>) {
                // A line encloses no area, so it has nothing to fill.
                if (for_fill || !finite(s.from) || !finite(s.to)) return false;
                cairo_move_to(cr, s.from.x, s.from.y);
                cairo_line_to(cr, s.to.x, s.to.y);
                return true;
            } else {
                bool any = false;
                for (const Path::Op& op : s.ops()) {
                    // Every point is checked, including the unused slots the builders fill with
                    // default points, before anything is added; one bad point drops the whole
                    // path.
                    if (!finite(op.p[0]) || !finite(op.p[1]) || !finite(op.p[2])) return false;
                }
                for (const Path::Op& op : s.ops()) {
                    switch (op.kind) {
                        case Path::Op::Kind::Move:
                            cairo_move_to(cr, op.p[0].x, op.p[0].y);
                            break;
                        case Path::Op::Kind::Line:
                            cairo_line_to(cr, op.p[0].x, op.p[0].y);
                            any = true;
                            break;
                        case Path::Op::Kind::Curve:
                            cairo_curve_to(cr, op.p[0].x, op.p[0].y, op.p[1].x, op.p[1].y, op.p[2].x, op.p[2].y);
                            any = true;
                            break;
                        case Path::Op::Kind::Close:
                            cairo_close_path(cr);
                            break;
                    }
                }
                // Only Line and Curve ops count, so moves and closes alone report nothing to draw,
                // though their moves may already be on the context.
                return any;
            }
        },
        shape);
}

// Moves a coordinate (device space) onto the centre of its pixel.
double snap_to_pixel_centre(double v) { return std::floor(v) + 0.5; }

}  // namespace

bool set_transform(cairo_t* cr, const Transform& t) {
    // Cairo's field order is xx, yx, xy, yy, x0, y0.
    cairo_matrix_t m{t.xx, t.yx, t.xy, t.yy, t.x0, t.y0};
    if (!finite(t.xx) || !finite(t.yx) || !finite(t.xy) || !finite(t.yy) || !finite(t.x0) || !finite(t.y0)) {
        return false;
    }
    // Beyond these, Cairo's fixed-point coordinates overflow.
    constexpr double kMaxOffset = 8.0e6;
    constexpr double kMaxLinear = 1.0e5;
    if (std::abs(t.x0) > kMaxOffset || std::abs(t.y0) > kMaxOffset || std::abs(t.xx) > kMaxLinear ||
        std::abs(t.yx) > kMaxLinear || std::abs(t.xy) > kMaxLinear || std::abs(t.yy) > kMaxLinear) {
        return false;
    }
    // Inverts a copy because cairo_matrix_invert overwrites its argument; a singular matrix, such
    // as a zero scale, sets nothing.
    cairo_matrix_t inv = m;
    if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) return false;
    cairo_set_matrix(cr, &m);
    return true;
}

// Each builder appends one op and returns the path for chaining; unused point slots stay default.
Path& Path::move_to(Point p) {
    ops_.push_back({Op::Kind::Move, {p, {}, {}}});
    return *this;
}
Path& Path::line_to(Point p) {
    ops_.push_back({Op::Kind::Line, {p, {}, {}}});
    return *this;
}
Path& Path::curve_to(Point c1, Point c2, Point end) {
    ops_.push_back({Op::Kind::Curve, {c1, c2, end}});
    return *this;
}
Path& Path::close() {
    ops_.push_back({Op::Kind::Close, {}});
    return *this;
}

// Creates an unbounded recording surface owned by the scene; a non-finite or non-positive scale
// keeps 1.
Scene::Scene(double device_scale)
    : Scene(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr), true) {
    if (std::isfinite(device_scale) && device_scale > 0.0) device_scale_ = device_scale;
}

Scene Scene::for_surface(cairo_surface_t* target) {
    Scene scene(target, false);
    double sx = 1.0, sy = 1.0;
    // Takes the device scale from the target, such as the one CairoTarget::open sets; only the x
    // scale is used.
    cairo_surface_get_device_scale(target, &sx, &sy);
    if (std::isfinite(sx) && sx > 0.0) scene.device_scale_ = sx;
    return scene;
}

Scene::Scene(cairo_surface_t* target, bool recording) : target_(target), recording_(recording) {
    cr_ = cairo_create(target_);
    // Uses the non-zero winding rule, so overlapping sub-paths of one fill are all filled.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
}

Scene::Scene(Scene&& other) noexcept
    : target_(std::exchange(other.target_, nullptr)),
      cr_(std::exchange(other.cr_, nullptr)),
      recording_(other.recording_),
      device_scale_(other.device_scale_),
      layers_(std::move(other.layers_)) {}

// Releases this scene's context, surface and layers before taking the other's; the moved-from
// scene keeps null pointers, so painting or destroying it does nothing.
Scene& Scene::operator=(Scene&& other) noexcept {
    if (this != &other) {
        release();
        target_ = std::exchange(other.target_, nullptr);
        cr_ = std::exchange(other.cr_, nullptr);
        recording_ = other.recording_;
        device_scale_ = other.device_scale_;
        layers_ = std::move(other.layers_);
    }
    return *this;
}

Scene::~Scene() { release(); }

void Scene::release() {
    if (cr_ != nullptr) {
        // Closes open layers first, so every save and group from push_layer is undone before the
        // context is destroyed.
        close_layers();
        cairo_destroy(cr_);
        cr_ = nullptr;
    }
    // Only a recording scene owns its surface; a direct scene's target belongs to the caller.
    if (recording_ && target_ != nullptr) cairo_surface_destroy(target_);
    target_ = nullptr;
}

void Scene::fill(const Shape& shape, Color color, const Transform& transform) {
    if (cr_ == nullptr) return;
    // Save and restore undo the transform and source; a rejected transform skips the shape
    // entirely.
    cairo_save(cr_);
    if (set_transform(cr_, transform)) {
        cairo_new_path(cr_);
        if (add_shape(cr_, shape, true)) {
            set_color(cr_, color);
            cairo_fill(cr_);
        }
        // The path is cleared even after a false add_shape, which can leave moves behind.
        cairo_new_path(cr_);
    }
    cairo_restore(cr_);
}

void Scene::stroke(const Shape& shape, const StrokeStyle& style, Color color, const Transform& transform) {
    // NaN, infinite, zero or negative widths draw nothing.
    if (cr_ == nullptr || !finite(style.width) || !(style.width > 0.0)) return;
    cairo_save(cr_);
    if (set_transform(cr_, transform)) {
        cairo_new_path(cr_);
        const Line* line = std::get_if<Line>(&shape);
        // Only a width-1 horizontal or vertical Line is snapped; every other shape is stroked as
        // given.
        const bool axis_line =
            line != nullptr && style.width == 1.0 && (line->from.x == line->to.x || line->from.y == line->to.y);
        bool drawn = false;
        if (axis_line && finite(line->from) && finite(line->to)) {
            // Snap in device space, then go back to user space.
            double ax = line->from.x, ay = line->from.y, bx = line->to.x, by = line->to.y;
            cairo_user_to_device(cr_, &ax, &ay);
            cairo_user_to_device(cr_, &bx, &by);
            // cairo_user_to_device applies only the context matrix, so the device scale is
            // multiplied in to reach physical pixels.
            ax *= device_scale_;
            ay *= device_scale_;
            bx *= device_scale_;
            by *= device_scale_;
            // The line's width across it in device pixels: an odd width is centred on a
            // pixel's centre, an even one on a pixel edge.
            const bool horizontal = line->from.y == line->to.y;
            double dx = horizontal ? 0.0 : 1.0, dy = horizontal ? 1.0 : 0.0;
            cairo_user_to_device_distance(cr_, &dx, &dy);
            // At scale 2, width 1 spans 2 device pixels, which is even, so the line is rounded
            // onto a pixel edge. At scales 1 or 3 it is odd and moves to a pixel centre such as
            // 10.5.
            const double device_width = std::round(std::hypot(dx, dy) * device_scale_);
            const bool odd = std::fmod(device_width, 2.0) == 1.0;
            const auto snap = [odd](double v) { return odd ? snap_to_pixel_centre(v) : std::round(v); };
            if (horizontal) {
                // Only the coordinate across the line moves; its length stays as given.
                ay = by = snap(ay);
            } else {
                ax = bx = snap(ax);
            }
            // Divides out the scale and then inverts the matrix, undoing the earlier steps in
            // reverse order.
            ax /= device_scale_;
            ay /= device_scale_;
            bx /= device_scale_;
            by /= device_scale_;
            cairo_device_to_user(cr_, &ax, &ay);
            cairo_device_to_user(cr_, &bx, &by);
            cairo_move_to(cr_, ax, ay);
            cairo_line_to(cr_, bx, by);
            drawn = true;
        } else {
            drawn = add_shape(cr_, shape, false);
        }
        if (drawn) {
            set_color(cr_, color);
            cairo_set_line_width(cr_, style.width);
            // The stroke style is fixed except for width; dashes are cleared explicitly.
            cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
            cairo_set_miter_limit(cr_, 4.0);
            cairo_set_dash(cr_, nullptr, 0, 0.0);
            cairo_stroke(cr_);
        }
        cairo_new_path(cr_);
    }
    cairo_restore(cr_);
}

void Scene::draw_image(const Image& image, const Rect& dest, const Transform& transform, float opacity) {
    // NaN, zero or negative opacity draws nothing.
    if (cr_ == nullptr || !finite(dest) || dest.is_empty() || !(opacity > 0.0f)) return;
    cairo_save(cr_);
    if (set_transform(cr_, transform)) {
        cairo_rectangle(cr_, dest.left, dest.top, dest.width(), dest.height());
        cairo_clip(cr_);
        cairo_translate(cr_, dest.left, dest.top);
        // Maps the image's pixel extent exactly onto dest: a 200x100 image into a 50x50 rect
        // scales by 0.25 and 0.5.
        cairo_scale(cr_, dest.width() / image.width(), dest.height() / image.height());
        cairo_set_source_surface(cr_, image.cairo_surface(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
        // PAD extends edge pixels, so bilinear sampling does not fade the borders toward
        // transparency.
        cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
        if (opacity >= 1.0f) {
            cairo_paint(cr_);
        } else {
            cairo_paint_with_alpha(cr_, opacity);
        }
    }
    cairo_restore(cr_);
}

void Scene::draw_image_cover(const Image& image, const Rect& dest, double radius, const Transform& transform) {
    if (cr_ == nullptr || !finite(dest) || dest.is_empty() || !finite(radius)) return;
    cairo_save(cr_);
    if (set_transform(cr_, transform)) {
        cairo_new_path(cr_);
        add_rounded_rect(cr_, dest, radius);
        cairo_clip(cr_);
        // Uses the larger ratio so both sides reach dest, then centres the overhang. A 200x100
        // image into 50x50 scales by 0.5 to 100x50, shifted left 25, so 25 is cut from each side.
        const double scale = std::max(dest.width() / image.width(), dest.height() / image.height());
        const double w = image.width() * scale;
        const double h = image.height() * scale;
        cairo_translate(cr_, dest.left + (dest.width() - w) / 2.0, dest.top + (dest.height() - h) / 2.0);
        cairo_scale(cr_, scale, scale);
        cairo_set_source_surface(cr_, image.cairo_surface(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
        cairo_paint(cr_);
    }
    cairo_restore(cr_);
}

void Scene::push_layer(BlendMode blend, float opacity, const Rect& clip, const Transform& transform) {
    if (cr_ == nullptr) return;
    // NaN fails the >= test, so it becomes 0.
    if (!(opacity >= 0.0f)) opacity = 0.0f;  // also NaN
    opacity = std::min(opacity, 1.0f);
    // This save is left open and matched by the restore in pop_layer, keeping the clip in force
    // for the layer's content.
    cairo_save(cr_);
    if (set_transform(cr_, transform) && finite(clip)) {
        cairo_new_path(cr_);
        cairo_rectangle(cr_, clip.left, clip.top, std::max(0.0, clip.width()), std::max(0.0, clip.height()));
        cairo_clip(cr_);
    } else {
        // A clip that cannot be placed hides the layer's content.
        cairo_reset_clip(cr_);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, 0, 0, 0, 0);
        cairo_clip(cr_);
    }
    Layer layer{false, opacity, blend};
    // A group is opened only when compositing changes the result; a plain clip layer draws
    // straight through, and pop_layer only restores for it.
    if (opacity < 1.0f || blend != BlendMode::Normal) {
        cairo_push_group(cr_);
        layer.group = true;
    }
    layers_.push_back(layer);
}

void Scene::pop_layer() {
    if (cr_ == nullptr || layers_.empty()) return;
    const Layer layer = layers_.back();
    layers_.pop_back();
    if (layer.group) {
        // The group is painted within the layer's clip, which was set before the group was pushed,
        // using the layer's operator and opacity. The following restore drops both the clip and
        // the operator.
        cairo_pop_group_to_source(cr_);
        cairo_set_operator(cr_, to_operator(layer.blend));
        cairo_paint_with_alpha(cr_, layer.opacity);
    }
    cairo_restore(cr_);
}

void Scene::close_layers() {
    while (!layers_.empty()) pop_layer();
}

}  // namespace welm_ui
