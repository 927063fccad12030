// Geometry shared by the whole UI layer: points, sizes, rectangles and affine transforms, all in
// logical pixels as doubles.
#pragma once

namespace welm_ui {

struct Point {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0.0;
    double height = 0.0;
    bool operator==(const Size&) const = default;
};

// Left, top, right, bottom. Empty when right - left <= 0 or bottom - top <= 0.
struct Rect {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    static Rect from_xywh(double x, double y, double w, double h) { return {x, y, x + w, y + h}; }

    double width() const { return right - left; }
    double height() const { return bottom - top; }
    bool is_empty() const { return right - left <= 0.0 || bottom - top <= 0.0; }
    // Half-open: the left and top edges are inside, the right and bottom edges are not.
    bool contains(Point p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
    Rect inflated(double d) const { return {left - d, top - d, right + d, bottom + d}; }
    Rect translated(double dx, double dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool operator==(const Rect&) const = default;
};

// An affine transform laid out exactly as cairo_matrix_t: x' = xx*x + xy*y + x0,
// y' = yx*x + yy*y + y0.
struct Transform {
    double xx = 1.0;
    double yx = 0.0;
    double xy = 0.0;
    double yy = 1.0;
    double x0 = 0.0;
    double y0 = 0.0;

    static Transform identity() { return {}; }
    static Transform translation(double dx, double dy) { return {1.0, 0.0, 0.0, 1.0, dx, dy}; }
    static Transform scaling(double sx, double sy) { return {sx, 0.0, 0.0, sy, 0.0, 0.0}; }

    // This transform with a translation applied first, in its own (local) coordinates: a point
    // p maps to this(p + (dx, dy)). "Drawn with the transform translated to (x, y)".
    Transform translated(double dx, double dy) const {
        Transform t = *this;
        t.x0 += xx * dx + xy * dy;
        t.y0 += yx * dx + yy * dy;
        return t;
    }
    // This transform with a scale applied first, in local coordinates.
    Transform scaled(double sx, double sy) const {
        Transform t = *this;
        t.xx *= sx;
        t.yx *= sx;
        t.xy *= sy;
        t.yy *= sy;
        return t;
    }
    // `inner` applied first, then this transform.
    Transform multiplied(const Transform& inner) const {
        return {xx * inner.xx + xy * inner.yx,
                yx * inner.xx + yy * inner.yx,
                xx * inner.xy + xy * inner.yy,
                yx * inner.xy + yy * inner.yy,
                xx * inner.x0 + xy * inner.y0 + x0,
                yx * inner.x0 + yy * inner.y0 + y0};
    }
    Point apply(Point p) const { return {xx * p.x + xy * p.y + x0, yx * p.x + yy * p.y + y0}; }
    bool operator==(const Transform&) const = default;
};

}  // namespace welm_ui
