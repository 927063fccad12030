// A context menu widget: a column of items (label, icon, destructive flag, callback) opened at a
// point of the window. Arrow keys move the highlight, Enter or Space chooses it, Escape closes;
// a primary press and release on an item chooses it, a press outside closes the menu. Choosing
// an item runs its callback, closes the menu and leaves the item's index for the owner to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "welm_ui/a11y.h"
#include "welm_ui/color.h"
#include "welm_ui/geometry.h"
#include "welm_ui/widget.h"

namespace welm_ui {

class Scene;
class TextRenderer;
struct Theme;
struct DrawContext;

struct ContextMenuItem {
    std::string label;
    bool destructive = false;
    std::string icon;  // a name of the icon set (icon_glyph); empty for none
    std::function<void()> action;
};

// The glyph drawn for an icon name ("edit", "delete", "pin", ...); empty for a name without one.
std::string_view icon_glyph(std::string_view name);
// The name of a numbered icon of the search layer (83: "search"); empty for a number without one.
std::string_view icon_name(std::uint32_t code);

class ContextMenu : public widget::Widget {
  public:
    // Geometry in logical window units at text scale 1; the width, the rows and the icon column
    // grow with the menu's scale.
    static constexpr double kWidth = 220.0;
    static constexpr double kRowHeight = 32.0;
    static constexpr double kPadding = 6.0;
    static constexpr double kMargin = 4.0;  // kept from the window's edges by open_at_clamped
    static constexpr float kTextSize = 13.0f;

    std::vector<ContextMenuItem> items;
    Point position;  // top-left corner of the open menu
    bool open = false;

    void push(std::string label, std::function<void()> action, bool destructive, std::string_view icon);
    // Opens with the top-left corner at (x, y).
    void open_at(float x, float y);
    // Opens at (x, y), moved as little as needed to stay inside `window` (less a 4-unit margin);
    // a menu larger than the window keeps to its left and top margin.
    void open_at_clamped(float x, float y, Rect window);
    void close();
    bool is_open() const { return open; }
    // Sizes the menu for text drawn `scale` times its normal size (a scale that is not finite or
    // below 1 counts as 1). The position is kept; keep_inside moves it back into a window.
    void set_scale(double scale);
    double scale() const { return scale_; }
    // Moves the menu as little as needed to lie inside `window` (less the margin); a menu larger
    // than the window keeps to its left and top margin.
    void keep_inside(Rect window);

    // The index of the item the last event chose, none when it chose nothing.
    std::optional<std::size_t> chosen_item() const { return chosen_; }
    std::optional<std::size_t> highlighted() const { return highlighted_; }
    // The rectangle the menu occupies (also while closed: where it would be).
    Rect rect() const;
    // The row of item `index`.
    Rect item_rect(std::size_t index) const;

    void draw(Scene& scene, const Transform& transform, TextRenderer& text, const Theme& theme,
              DrawContext& context) const;

    // ---- widget interface ----
    // Its owner opens it where it belongs and fills its items: it reads no document and takes no
    // part in layout.
    void sync(automerge_doc::Document&) override {}
    std::optional<NodeId> build_layout(LayoutTree&, NodeMap&) override { return std::nullopt; }
    void apply_layout(const LayoutTree&, NodeId, Point) override {}
    void draw(State& state, Painter& painter) override;
    void handle_event(const Event& event, const EventContext& context, automerge_doc::Document& doc, bool& handled,
                      double scale_factor, const LayoutContext& layout) override;
    std::string_view type_name() const override { return "ContextMenu"; }
    Rect bounds() const override { return open ? rect() : Rect{}; }
    bool has_open_popup() const override { return open; }
    std::optional<Rect> popup_rect() const override;
    widget::CursorShape cursor_shape() const override { return widget::CursorShape::Pointer; }
    // The open menu's access node, "Context menu", with one item node per entry whose semantic id
    // is "context-menu:item:{index}"; none while the menu is closed.
    std::optional<a11y::AccessNode> access_node() const;
    bool accessibility(const State& state, a11y::AccessNode& root) override;
    // An activation (click, focus or press) of "context-menu:item:{index}" chooses that item of
    // the open menu; any other id or request chooses nothing.
    bool perform_semantic_action(std::string_view action_id, const a11y::SemanticRequest& request,
                                 automerge_doc::Document& doc) override;

  private:
    std::optional<std::size_t> item_at(Point p) const;
    void choose(std::size_t index);
    bool move_highlight(int step);

    std::optional<std::size_t> chosen_;
    std::optional<std::size_t> highlighted_;
    std::optional<std::size_t> pressed_;
    std::optional<Point> pointer_;  // logical
    double scale_ = 1.0;
};

}  // namespace welm_ui
