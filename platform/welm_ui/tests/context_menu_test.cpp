// The context menu widget: placement, keyboard and pointer choice, semantic choice.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>

#include <cstdint>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "welm_ui/a11y.h"
#include "welm_ui/context_menu.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace welm_ui {
namespace {

// Builds a menu of three items labelled "Item 0" to "Item 2", each recording its index in `ran`
// when run, and opens it at (100, 100). Item 2 alone has the third push argument set.
struct Driver {
    automerge_doc::Document doc = automerge_doc::Document::create();
    LayoutTree tree;
    ContextMenu menu;
    std::vector<std::size_t> ran;

    Driver() {
        for (std::size_t i = 0; i < 3; ++i) {
            // The action captures `this`, so a Driver must stay where it was built. A copy's menu
            // would still record into the original's `ran`, which is why each test constructs its
            // own Driver.
            menu.push("Item " + std::to_string(i), [this, i] { ran.push_back(i); }, i == 2, "edit");
        }
        menu.open_at(100.0f, 100.0f);
    }

    // Returns whether the menu claimed the event. The layout context points at the Driver's own
    // tree, and scale defaults to 1 so positions are in logical units.
    bool send(const Event& event, double scale = 1.0) {
        bool handled = false;
        menu.handle_event(event, EventContext{}, doc, handled, scale, LayoutContext{&tree, std::nullopt});
        return handled;
    }
    // false marks a press; a release (true) is ignored, as the Enter release below shows.
    bool key(NamedKey k) { return send(KeyEvent{k, false}); }
    // The centre is in logical units; callers multiply it by the scale they send.
    Point centre_of(std::size_t i) const {
        const Rect r = menu.item_rect(i);
        return {(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0};
    }
};

TEST(ContextMenu, KeyboardMovesTheHighlightWithWrapAndEnterChooses) {
    Driver d;
    // Enter chooses nothing until an item is highlighted, and leaves the menu open.
    EXPECT_FALSE(d.key(NamedKey::Enter));  // nothing highlighted yet
    EXPECT_TRUE(d.menu.open);
    EXPECT_TRUE(d.key(NamedKey::ArrowUp));
    EXPECT_EQ(d.menu.highlighted(), 2u);  // from nothing, up starts at the last
    EXPECT_TRUE(d.key(NamedKey::ArrowDown));
    EXPECT_EQ(d.menu.highlighted(), 0u);  // wraps
    EXPECT_TRUE(d.key(NamedKey::ArrowDown));
    EXPECT_EQ(d.menu.highlighted(), 1u);
    EXPECT_FALSE(d.send(KeyEvent{NamedKey::Enter, true}));  // a release does nothing
    EXPECT_TRUE(d.key(NamedKey::Enter));
    EXPECT_EQ(d.menu.chosen_item(), 1u);
    EXPECT_EQ(d.ran, std::vector<std::size_t>{1});
    EXPECT_FALSE(d.menu.open);
    // Choosing closes the menu, so popup_rect becomes empty.
    EXPECT_FALSE(d.menu.popup_rect());
    // The choice is reported by the event that made it only.
    d.send(PointerMoveEvent{{0, 0}});
    EXPECT_FALSE(d.menu.chosen_item());
}

TEST(ContextMenu, EscapeAndSpace) {
    Driver d;
    // End highlights the last item, and a space then chooses it like Enter.
    d.key(NamedKey::End);
    EXPECT_TRUE(d.send(KeyEvent{std::string(" "), false}));
    EXPECT_EQ(d.menu.chosen_item(), 2u);

    Driver e;
    e.key(NamedKey::ArrowDown);
    // Escape closes without choosing and runs no action.
    EXPECT_TRUE(e.key(NamedKey::Escape));
    EXPECT_FALSE(e.menu.open);
    EXPECT_FALSE(e.menu.chosen_item());
    EXPECT_TRUE(e.ran.empty());
}

TEST(ContextMenu, PointerChoosesOnReleaseOverThePressedItem) {
    Driver d;
    const double scale = 2.0;
    const Point p = d.centre_of(1);
    // Pointer positions arrive in device pixels and are divided by the scale: the centre times 2,
    // sent at scale 2, lands on item 1.
    EXPECT_TRUE(d.send(PointerMoveEvent{{p.x * scale, p.y * scale}}, scale));
    EXPECT_EQ(d.menu.highlighted(), 1u);
    // The press only arms the item; the choice waits for the release.
    EXPECT_TRUE(d.send(PointerButtonEvent{0, false}, scale));
    EXPECT_TRUE(d.menu.open);
    EXPECT_TRUE(d.send(PointerButtonEvent{0, true}, scale));
    EXPECT_EQ(d.menu.chosen_item(), 1u);
    EXPECT_FALSE(d.menu.open);

    // Pressed on one item, released on another: nothing chosen.
    Driver m;
    m.send(PointerMoveEvent{m.centre_of(0)});
    m.send(PointerButtonEvent{0, false});
    m.send(PointerMoveEvent{m.centre_of(2)});
    m.send(PointerButtonEvent{0, true});
    EXPECT_FALSE(m.menu.chosen_item());
    EXPECT_TRUE(m.menu.open);
}

TEST(ContextMenu, PressOutsideCloses) {
    // The primary button: consumed.
    Driver d;
    d.send(PointerMoveEvent{{10, 10}});
    EXPECT_TRUE(d.send(PointerButtonEvent{0, false}));
    EXPECT_FALSE(d.menu.open);
    EXPECT_FALSE(d.menu.chosen_item());

    // The secondary button: left to the owner.
    Driver s;
    s.send(PointerMoveEvent{{10, 10}});
    // The menu still closes, but the press is reported as unhandled.
    EXPECT_FALSE(s.send(PointerButtonEvent{1, false}));
    EXPECT_FALSE(s.menu.open);

    // The secondary button inside: swallowed, the menu stays.
    Driver in;
    in.send(PointerMoveEvent{in.centre_of(0)});
    EXPECT_TRUE(in.send(PointerButtonEvent{1, false}));
    EXPECT_TRUE(in.menu.open);
}

TEST(ContextMenu, RowsHoldTheirLabelsAtLargerText) {
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        TextRenderer text;
        text.set_text_scale(scale);
        ContextMenu menu;
        menu.push("Archive / unarchive", {}, false, "archive");
        menu.push("Delete message", {}, true, "delete");
        menu.set_scale(scale);
        menu.open_at(10.0f, 10.0f);
        for (std::size_t i = 0; i < menu.items.size(); ++i) {
            const Rect row = menu.item_rect(i);
            const TextSize label = text.measure_weighted(menu.items[i].label, ContextMenu::kTextSize, weight::medium);
            // The label starts after the icon column and ends 8 before the row's right edge.
            const double label_x = row.left + 8.0 + 26.0 * scale;
            EXPECT_LE(label_x + label.width, row.right - 8.0) << scale << " " << menu.items[i].label;
            // Each row must also be tall enough for its label plus 8 of space.
            EXPECT_GE(row.height(), label.height + 8.0) << scale;
        }
    }
    // Scaling keeps the position; keep_inside then brings a grown menu back into the window.
    ContextMenu menu;
    menu.push("x", {}, false, "");
    // At 560 the menu fits in the 800-wide window, so the requested position is kept.
    menu.open_at_clamped(560.0f, 100.0f, Rect{0, 0, 800, 600});
    EXPECT_EQ(menu.position.x, 560.0);
    menu.set_scale(1.5);
    menu.keep_inside(Rect{0, 0, 800, 600});
    // After the menu grows, keep_inside brings its right edge back to 4 short of the window's
    // edge.
    EXPECT_EQ(menu.popup_rect()->right, 796.0);
    menu.set_scale(std::nan(""));
    // A NaN scale falls back to 1.0.
    EXPECT_EQ(menu.scale(), 1.0);
}

// Clamping keeps a 4-unit margin on every side: a menu opened at x 790 ends at 800 - 4.
TEST(ContextMenu, OpenAtClampedKeepsTheMenuInsideTheWindow) {
    const Rect window{0, 0, 800, 600};
    ContextMenu menu;
    for (int i = 0; i < 3; ++i) menu.push("x", {}, false, "");
    const double w = ContextMenu::kWidth;
    // The height is the padding above and below plus one row per item.
    const double h = 2 * ContextMenu::kPadding + 3 * ContextMenu::kRowHeight;
    struct Case {
        const char* name;
        Rect window;
        float x, y;
        Point expect;
    } cases[] = {
        {"inside", window, 100, 120, {100, 120}},
        {"right edge", window, 790, 50, {800 - 4 - w, 50}},
        {"bottom edge", window, 50, 590, {50, 600 - 4 - h}},
        {"top-left outside", window, -30, -30, {4, 4}},
        {"window smaller than the menu", Rect{10, 20, 110, 60}, 50, 50, {14, 24}},
    };
    for (const Case& c : cases) {
        menu.open_at_clamped(c.x, c.y, c.window);
        EXPECT_EQ(menu.position, c.expect) << c.name;
        EXPECT_TRUE(menu.open) << c.name;
        EXPECT_EQ(menu.popup_rect(), Rect::from_xywh(c.expect.x, c.expect.y, w, h)) << c.name;
    }
}

TEST(ContextMenu, SemanticActionChoosesByIndex) {
    Driver d;
    automerge_doc::Document doc = automerge_doc::Document::create();
    // An id must be "context-menu:item:" followed by only digits naming an existing item. Index 3
    // is out of range, and an empty index, trailing characters or another prefix are refused.
    for (const char* bad : {"context-menu:item:3", "context-menu:item:", "context-menu:item:1x", "other:1"}) {
        EXPECT_FALSE(d.menu.perform_semantic_action(bad, a11y::SemanticRequest{}, doc)) << bad;
    }
    // Only an activation chooses: a text request on an item does nothing.
    for (std::uint8_t tag : {a11y::semantic_tag::set_text, a11y::semantic_tag::clear}) {
        EXPECT_FALSE(d.menu.perform_semantic_action("context-menu:item:1",
                                                    a11y::SemanticRequest{tag, "x"}, doc));
        EXPECT_EQ(d.menu.chosen_item(), std::nullopt);
    }
    EXPECT_TRUE(d.menu.open);
    EXPECT_TRUE(d.ran.empty());
    // A valid activation both reports the choice and runs that item's action.
    EXPECT_TRUE(d.menu.perform_semantic_action("context-menu:item:2", a11y::SemanticRequest{}, doc));
    EXPECT_EQ(d.menu.chosen_item(), 2u);
    EXPECT_EQ(d.ran, std::vector<std::size_t>{2});
    // A closed menu chooses nothing.
    EXPECT_FALSE(d.menu.perform_semantic_action("context-menu:item:0", a11y::SemanticRequest{}, doc));
}

TEST(ContextMenu, AccessNodeListsTheItemsWhileOpen) {
    Driver d;
    const State state(PresenceCtx::empty(), PermissionContext::permissive(), TextRenderer());
    a11y::AccessNode root;
    // accessibility fills the given node and returns true only while the menu is open.
    ASSERT_TRUE(d.menu.accessibility(state, root));
    EXPECT_EQ(root.role, a11y::role::menu);
    EXPECT_EQ(root.label, "Context menu");
    // The item keys nest under the menu's key, so each item keeps its identity across frames.
    EXPECT_EQ(root.key, a11y::node_key({"context-menu"}));
    ASSERT_EQ(root.children.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const a11y::AccessNode& item = root.children[i];
        EXPECT_EQ(item.role, a11y::role::menu_item);
        EXPECT_EQ(item.label, "Item " + std::to_string(i));
        EXPECT_EQ(item.semantic_id, "context-menu:item:" + std::to_string(i));
        EXPECT_EQ(item.key, a11y::node_key({"context-menu", item.semantic_id}));
    }
    // access_node gives the same tree as accessibility while the menu is open.
    EXPECT_EQ(d.menu.access_node(), root);

    d.menu.close();
    EXPECT_EQ(d.menu.access_node(), std::nullopt);
    a11y::AccessNode untouched;
    // When closed, the given node is left exactly as it was.
    EXPECT_FALSE(d.menu.accessibility(state, untouched));
    EXPECT_EQ(untouched, a11y::AccessNode{});
}

// The alpha of one pixel of an ARGB32 surface.
int alpha_at(cairo_surface_t* surface, int x, int y) {
    // Flushing writes pending drawing into the image data before it is read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, data + y * stride + x * 4, 4);
    // ARGB32 stores each pixel as a native 32-bit word with alpha in the top byte, so the shift
    // gives alpha whatever the byte order.
    return static_cast<int>(pixel >> 24);
}

TEST(ContextMenu, PaintsItsBodyOnlyWhileOpen) {
    TextRenderer text;
    const Theme theme = Theme::dark();
    DrawContext context;
    for (const bool open : {true, false}) {
        // A fresh Driver for each pass; the closed pass closes the same highlighted menu before
        // drawing.
        Driver d;
        d.key(NamedKey::ArrowDown);
        if (!open) d.menu.close();
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 300);
        {
            // The Scene is scoped so it is finished before the surface is probed.
            Scene scene = Scene::for_surface(surface);
            d.menu.draw(scene, Transform::identity(), text, theme, context);
        }
        // Inside the body, right of the labels, and far outside it.
        EXPECT_EQ(alpha_at(surface, 100 + 200, 100 + 3), open ? 255 : 0) << open;
        EXPECT_EQ(alpha_at(surface, 20, 20), 0) << open;
        cairo_surface_destroy(surface);
    }
    // Unknown or empty icon names map to an empty glyph, and so does icon_name(0).
    EXPECT_EQ(icon_glyph("edit"), "\u270E");
    EXPECT_TRUE(icon_glyph("").empty());
    EXPECT_TRUE(icon_glyph("no-such-icon").empty());
    EXPECT_EQ(icon_glyph(icon_name(83)), "\U0001F50D");
    EXPECT_TRUE(icon_name(0).empty());
}

}  // namespace
}  // namespace welm_ui
