/*
 * Maps icon names to glyphs and codes, and runs a context menu. push adds rows, and open_at or
 * open_at_clamped shows the menu at a point. handle_event turns pointer and key input into a
 * highlight, a press and finally choose, which closes the menu before running the row's action.
 * rect, item_rect and item_at all derive row positions from position, scale_ and the row count, so
 * hit tests and drawing agree. access_node exposes the rows under semantic ids that
 * perform_semantic_action parses back into an index.
 */
#include "welm_ui/context_menu.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <variant>

#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace welm_ui {

namespace {

// icon_glyph looks up an entry by its name, and icon_name looks it up by its code.
struct Icon {
    std::string_view name;
    std::string_view glyph;
    std::uint32_t code;  // the search layer's number
};

constexpr Icon kIcons[] = {
    {"up", "\u2191", 15},
    {"down", "\u2193", 16},
    {"add", "+", 18},
    {"reaction", "\u263A", 24},
    {"archive", "\U0001F5C4", 36},
    {"edit", "\u270E", 49},
    {"pin", "\U0001F4CC", 55},
    {"reply", "\u21A9", 63},
    {"delete", "\U0001F5D1", 78},
    {"search", "\U0001F50D", 83},
};

}  // namespace

std::string_view icon_glyph(std::string_view name) {
    // No entry has an empty name, so this returns what the search would, just sooner.
    if (name.empty()) return {};
    for (const Icon& icon : kIcons) {
        if (icon.name == name) return icon.glyph;
    }
    return {};
}

// Linear search over the table; an unknown code gives an empty view.
std::string_view icon_name(std::uint32_t code) {
    for (const Icon& icon : kIcons) {
        if (icon.code == code) return icon.name;
    }
    return {};
}

namespace {

// Keeps the span from value to value + extent before high_edge where possible; when the extent
// exceeds the room, the max lets low win and pins the start to the low edge. Example: low 8,
// high_edge 792, extent 100, value 750 gives 692. A NaN or infinite start goes to low.
double clamp_start(double value, double low, double high_edge, double extent) {
    if (!std::isfinite(value)) value = low;
    return std::clamp(value, low, std::max(high_edge - extent, low));
}

}  // namespace

// The action may be empty; choose checks it before calling.
void ContextMenu::push(std::string label, std::function<void()> action, bool destructive, std::string_view icon) {
    items.push_back(ContextMenuItem{std::move(label), destructive, std::string(icon), std::move(action)});
}

void ContextMenu::open_at(float x, float y) {
    // Non-finite coordinates become 0, so the rect arithmetic stays finite.
    position = Point{std::isfinite(x) ? x : 0.0, std::isfinite(y) ? y : 0.0};
    open = true;
    // Clears the last choice, highlight and press, so nothing from an earlier opening carries
    // over.
    chosen_.reset();
    highlighted_.reset();
    pressed_.reset();
}

void ContextMenu::open_at_clamped(float x, float y, Rect window) {
    // keep_inside measures rect(), which depends on the rows and scale_, so push the items and
    // call set_scale before this.
    open_at(x, y);
    keep_inside(window);
}

// Scales of 1 or below, NaN and infinity all give 1, so the menu never shrinks below its base
// size.
void ContextMenu::set_scale(double scale) { scale_ = std::isfinite(scale) && scale > 1.0 ? scale : 1.0; }

void ContextMenu::keep_inside(Rect window) {
    const Rect r = rect();
    // Each axis is kept kMargin inside the window's edges.
    position.x = clamp_start(position.x, window.left + kMargin, window.right - kMargin, r.width());
    position.y = clamp_start(position.y, window.top + kMargin, window.bottom - kMargin, r.height());
}

void ContextMenu::close() {
    // chosen_ is left alone, so a caller can still read the choice after choose has closed the
    // menu.
    open = false;
    highlighted_.reset();
    pressed_.reset();
}

Rect ContextMenu::rect() const {
    // The height is the padding at top and bottom plus one scaled row per item, so an empty menu
    // is still 2 * kPadding tall. The padding itself is not scaled.
    return Rect::from_xywh(position.x, position.y, kWidth * scale_,
                           2.0 * kPadding + kRowHeight * scale_ * static_cast<double>(items.size()));
}

Rect ContextMenu::item_rect(std::size_t index) const {
    const double row = kRowHeight * scale_;
    const double top = position.y + kPadding + row * static_cast<double>(index);
    // Rows are inset by half the padding on each side and stacked below the top padding.
    return Rect{position.x + kPadding / 2.0, top, position.x + kWidth * scale_ - kPadding / 2.0, top + row};
}

std::optional<Rect> ContextMenu::popup_rect() const {
    if (!open) return std::nullopt;
    return rect();
}

std::optional<std::size_t> ContextMenu::item_at(Point p) const {
    // Returns the first row whose rect contains the point; points in the padding give none.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (item_rect(i).contains(p)) return i;
    }
    return std::nullopt;
}

void ContextMenu::choose(std::size_t index) {
    // Out-of-range indices are ignored. The menu closes before the action runs, so an action that
    // reopens the menu with open_at is not undone afterwards.
    if (index >= items.size()) return;
    chosen_ = index;
    close();
    if (items[index].action) items[index].action();
}

bool ContextMenu::move_highlight(int step) {
    if (items.empty()) return false;
    const auto n = static_cast<long long>(items.size());
    long long next = 0;
    if (highlighted_) {
        // Adding n keeps the sum non-negative for negative steps. With 3 items, highlight 0 and
        // step -1: (0 - 1 + 3) % 3 = 2, wrapping to the last row.
        next = (static_cast<long long>(*highlighted_) + step % n + n) % n;
    } else {
        // With nothing highlighted, a step down starts at the first row and a step up at the last.
        next = step > 0 ? 0 : n - 1;
    }
    highlighted_ = static_cast<std::size_t>(next);
    return true;
}

void ContextMenu::handle_event(const Event& event, const EventContext& context, automerge_doc::Document& doc,
                               bool& handled, double scale_factor, const LayoutContext& layout) {
    (void)context;
    (void)doc;
    (void)layout;
    // Reset on every event, so chosen_ reports only a choice made by this event.
    chosen_.reset();
    if (!open) return;
    // A bad scale falls back to 1, so dividing pointer positions stays finite.
    if (!std::isfinite(scale_factor) || !(scale_factor > 0.0)) scale_factor = 1.0;

    if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
        // The pointer is stored in menu coordinates, and button events use this last stored
        // position. A button before any move sees no pointer and counts as outside.
        pointer_ = Point{move->position.x / scale_factor, move->position.y / scale_factor};
        const std::optional<std::size_t> under = item_at(*pointer_);
        // Moving off every row keeps the last highlight rather than clearing it.
        if (under && under != highlighted_) {
            highlighted_ = under;
            handled = true;
        }
        return;
    }
    if (const auto* button = std::get_if<PointerButtonEvent>(&event)) {
        const bool inside = pointer_ && rect().contains(*pointer_);
        const std::optional<std::size_t> under = pointer_ ? item_at(*pointer_) : std::nullopt;
        // Primary button. A press inside records the row under the pointer (none over the
        // padding), and a press outside closes the menu. A release chooses only over the same row
        // that was pressed.
        if (button->button == 0) {
            if (!button->released) {
                if (inside) {
                    pressed_ = under;
                } else {
                    close();
                }
                handled = true;
            } else {
                if (under && under == pressed_) {
                    choose(*under);
                    handled = true;
                } else if (inside) {
                    handled = true;
                }
                // Every release ends the press, whether or not it chose.
                pressed_.reset();
            }
            return;
        }
        // Another button: inside the menu it is swallowed; a press outside closes the menu and
        // leaves the event to the owner (a secondary press there opens a menu of its own).
        if (inside) {
            handled = true;
        } else if (!button->released) {
            close();
        }
        return;
    }
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        // Only presses act; releases are ignored.
        if (key->released) return;
        if (key->is_named(NamedKey::Escape)) {
            close();
            handled = true;
        } else if (key->is_named(NamedKey::ArrowDown)) {
            // With no items, move_highlight returns false and the event stays unhandled.
            handled = move_highlight(1);
        } else if (key->is_named(NamedKey::ArrowUp)) {
            handled = move_highlight(-1);
        } else if (key->is_named(NamedKey::Home) && !items.empty()) {
            highlighted_ = 0;
            handled = true;
        } else if (key->is_named(NamedKey::End) && !items.empty()) {
            highlighted_ = items.size() - 1;
            handled = true;
        } else if (key->is_named(NamedKey::Enter) || key->is_named(NamedKey::Space) ||
                   (key->character() != nullptr && *key->character() == " ")) {
            if (highlighted_) {
                choose(*highlighted_);
                handled = true;
            }
        }
    }
}

namespace {

// The semantic id is this prefix plus the row index. perform_semantic_action parses the same
// prefix, so both must stay in step.
constexpr std::string_view kItemPrefix = "context-menu:item:";

}  // namespace

std::optional<a11y::AccessNode> ContextMenu::access_node() const {
    if (!open) return std::nullopt;
    a11y::AccessNode node;
    node.role = a11y::role::menu;
    node.label = "Context menu";
    node.key = a11y::node_key({"context-menu"});
    std::vector<a11y::AccessNode> children;
    children.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        a11y::AccessNode item;
        item.role = a11y::role::menu_item;
        item.label = items[i].label;
        item.semantic_id = std::string(kItemPrefix) + std::to_string(i);
        item.key = a11y::node_key({"context-menu", item.semantic_id});
        children.push_back(std::move(item));
    }
    // The menu node holds one menu-item child per row, in row order.
    return a11y::AccessNode::with_children(std::move(node), std::move(children));
}

bool ContextMenu::accessibility(const State& state, a11y::AccessNode& root) {
    (void)state;
    std::optional<a11y::AccessNode> node = access_node();
    if (!node) return false;
    root = std::move(*node);
    return true;
}

bool ContextMenu::perform_semantic_action(std::string_view action_id,
                                          const a11y::SemanticRequest& request,
                                          automerge_doc::Document& doc) {
    (void)doc;
    chosen_.reset();
    // Click, focus and press all activate, so focusing a menu item through accessibility chooses
    // it.
    const bool activation = request.tag == a11y::semantic_tag::click ||
                            request.tag == a11y::semantic_tag::focus ||
                            request.tag == a11y::semantic_tag::press;
    if (!open || !activation || !action_id.starts_with(kItemPrefix)) return false;
    const std::string_view digits = action_id.substr(kItemPrefix.size());
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // from_chars refuses empty digits, a sign or any trailing text. For example,
    // "context-menu:item:2" chooses row 2 only when there are at least three rows.
    if (error != std::errc{} || end != digits.data() + digits.size() || index >= items.size()) return false;
    choose(index);
    return true;
}

void ContextMenu::draw(Scene& scene, const Transform& transform, TextRenderer& text, const Theme& theme,
                       DrawContext& context) const {
    (void)context;
    if (!open) return;
    const Rect body = rect();
    // The shadow is the body grown by 4 and moved down 2 in 22% black, drawn first so the body
    // covers most of it.
    scene.fill(RoundedRect{body.inflated(4.0).translated(0.0, 2.0), 14.0}, Color::black().with_alpha(0.22f),
               transform);
    scene.fill(RoundedRect{body, 10.0}, theme.popup_surface, transform);
    scene.stroke(RoundedRect{body, 10.0}, StrokeStyle{1.0}, Colors::hairline_on(theme.panel_surface, 26),
                 transform);

    for (std::size_t i = 0; i < items.size(); ++i) {
        const ContextMenuItem& item = items[i];
        const Rect row = item_rect(i);
        if (highlighted_ == i) {
            // Destructive rows highlight in a danger tint; other rows are lifted from the theme.
            const Color tint = item.destructive ? theme.danger.with_alpha(0.16f) : Colors::lift(theme, 0.72);
            scene.fill(RoundedRect{row, 7.0}, tint, transform);
        }
        const Color color = item.destructive ? theme.danger : theme.primary_text;
        const std::string_view glyph = icon_glyph(item.icon);
        if (!glyph.empty()) {
            const TextSize g = text.measure(glyph, kTextSize);
            // The glyph is centred in an 18 * scale slot starting 8 from the row's left; the label
            // starts after a 26 * scale slot.
            const double gx = row.left + 8.0 + (18.0 * scale_ - g.width) / 2.0;
            const double gy = row.top + (row.height() - g.height) / 2.0;
            text.draw_text_weighted(scene, transform.translated(gx, gy), glyph, kTextSize, weight::regular,
                                    item.destructive ? theme.danger : theme.secondary_text);
        }
        const double label_x = row.left + 8.0 + 26.0 * scale_;
        TextStyle style;
        style.size = kTextSize;
        style.weight = weight::medium;
        // The label wraps 8 short of the row's right edge and is cut to one ellipsized line.
        style.wrap_width = row.right - 8.0 - label_x;
        style.ellipsize = true;
        style.max_lines = 1;
        const TextLayout label = text.layout(item.label, style);
        const double ly = row.top + (row.height() - label.size().height) / 2.0;
        text.draw_layout(scene, transform.translated(label_x, ly), label, color);
    }
}

void ContextMenu::draw(State& state, Painter& painter) {
    (void)state;
    // Forwards the painter's scene, transform, text renderer, theme and context to the drawing
    // overload above.
    draw(painter.scene, painter.transform, painter.text, painter.theme, painter.context);
}

}  // namespace welm_ui
