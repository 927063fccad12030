// The painting helpers every view of the chat window draws with: shapes, clips, text (cut with
// an ellipsis when it does not fit) and avatars with a presence dot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "welm_ui/color.h"
#include "welm_ui/geometry.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace chat {

// What a view paints with: the scene being built, the transform every paint call is given,
// the text renderer and the theme. Coordinates are logical window units.
struct PaintContext {
    welm_ui::Scene& scene;
    welm_ui::Transform transform;
    welm_ui::TextRenderer& text;
    const welm_ui::Theme& theme;

    // Shapes. Empty rectangles draw nothing; a corner radius is limited to half the width and
    // half the height. Strokes use round joins and caps, miter limit 4 and no dashes.
    void fill_rounded_rect(const welm_ui::Rect& rect, welm_ui::Color color, double radius) const;
    void stroke_rounded_rect(const welm_ui::Rect& rect, welm_ui::Color color, double radius,
                             double width) const;
    void fill_rect(const welm_ui::Rect& rect, welm_ui::Color color) const;
    void fill_circle(double cx, double cy, double radius, welm_ui::Color color) const;
    void stroke_circle(double cx, double cy, double radius, double width,
                       welm_ui::Color color) const;
    // The one-unit line from (x0, y) to (x1, y).
    void stroke_hline(double x0, double x1, double y, welm_ui::Color color) const;
    // Clips what follows to `rect` until the caller pops the layer (Scene::pop_layer).
    void push_clip(const welm_ui::Rect& rect) const;

    // Draws `text` with its top-left corner at (x, y) and returns its measured size; the empty
    // text draws nothing and measures 0 x 0.
    welm_ui::Size draw_text(std::string_view text, welm_ui::Color color, std::uint8_t weight,
                            float size, double x, double y) const;
    welm_ui::Size draw_text(std::string_view text, welm_ui::Color color, float size, double x,
                            double y) const {
        return draw_text(text, color, welm_ui::weight::regular, size, x, y);
    }
    // `text` when it fits `max_width` at `size`; else its longest prefix (whole characters) that
    // fits with "…" after it, followed by "…". Nothing when `max_width` is not positive.
    std::string fit_text(std::string_view text, float size, double max_width) const;

    // The disc of the palette colour of `color_slot` with the initials of `name`, centred on
    // (cx, cy), and with a presence a dot on a ring of the window background at its lower right.
    void draw_avatar(std::string_view name, std::uint64_t color_slot,
                     std::optional<Presence> presence, double cx, double cy, double radius) const;
};

// The texts drawn through PaintContext::draw_text on a thread while one of these lives there,
// each with its box in window units: what layout checks compare with the controls' rectangles.
class DrawnTextRecord {
public:
    struct Text {
        std::string text;
        welm_ui::Rect box;
        float size = 0.0f;
    };

    DrawnTextRecord();
    ~DrawnTextRecord();
    DrawnTextRecord(const DrawnTextRecord&) = delete;
    DrawnTextRecord& operator=(const DrawnTextRecord&) = delete;

    const std::vector<Text>& texts() const { return texts_; }
    void add(Text text) { texts_.push_back(std::move(text)); }

private:
    DrawnTextRecord* outer_;
    std::vector<Text> texts_;
};

}  // namespace chat
