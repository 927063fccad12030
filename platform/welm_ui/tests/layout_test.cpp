/*
 * Tests the layout tree, the node map and the widget interface's default answers. LayoutTree
 * builds nodes with new_leaf and new_with_children. compute(root, width, height) then gives each
 * node a ComputedLayout, which layout() returns; before compute, after clear, or for an unknown
 * id, layout() gives nothing. NodeMap ties node ids to widgets, and a second insert for an id
 * replaces the first. Plain overrides only what every widget must answer, so the last test reads
 * the base class's defaults.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "welm_ui/layout.h"
#include "welm_ui/widget.h"

namespace {

using namespace welm_ui;

// The shape the application uses: a full-window root with one absolutely placed child.
TEST(LayoutTree, FullWindowRootWithPlacedChild) {
    // The child style reads as width, height, left, top, and expected reads as x, y, width,
    // height. In the first case, 25 % of 1280 is a width of 320 and 23 % of 800 a height of 184,
    // while 50.5 % of 1280 puts x at 646.4 and 30 % of 800 puts y at 240.
    struct Case {
        const char* name;
        LayoutStyle child;
        ComputedLayout expected;
    } cases[] = {
        {"percent insets and size",
         {Dimension::percent(25), Dimension::percent(23), Dimension::percent(50.5), Dimension::percent(30)},
         {646.4, 240, 320, 184}},
        {"pixel insets and size",
         {Dimension::pixels(360), Dimension::pixels(220), Dimension::pixels(760), Dimension::pixels(300)},
         {760, 300, 360, 220}},
        {"zero size", {Dimension::pixels(0), Dimension::pixels(0), Dimension::pixels(0), Dimension::pixels(0)}, {}},
        {"auto is zero for a child", {}, {}},
        {"negative size is zero",
         {Dimension::pixels(-5), Dimension::percent(-10), Dimension::pixels(-3), Dimension::pixels(4)},
         {-3, 4, 0, 0}},
        {"not finite is zero",
         {Dimension::pixels(NAN), Dimension::pixels(INFINITY), Dimension::percent(NAN), Dimension::pixels(1)},
         {0, 1, 0, 0}},
    };
    // Each case uses a fresh tree, so no node ids or layouts carry over from the previous case.
    for (const auto& c : cases) {
        LayoutTree tree;
        const NodeId leaf = tree.new_leaf(c.child);
        // The root is 100 % on both axes with no insets, so it covers the 1280 x 800 window from
        // 0,0.
        const NodeId root = tree.new_with_children({Dimension::percent(100), Dimension::percent(100), {}, {}}, {leaf});
        EXPECT_FALSE(tree.layout(root)) << c.name;  // nothing before compute
        ASSERT_TRUE(tree.compute(root, 1280, 800)) << c.name;
        EXPECT_EQ(*tree.layout(root), (ComputedLayout{0, 0, 1280, 800})) << c.name;
        const ComputedLayout got = *tree.layout(leaf);
        // The match is near rather than exact, because percentages such as 50.5 % give fractional
        // values like 646.4.
        EXPECT_NEAR(got.x, c.expected.x, 1e-9) << c.name;
        EXPECT_NEAR(got.y, c.expected.y, 1e-9) << c.name;
        EXPECT_NEAR(got.width, c.expected.width, 1e-9) << c.name;
        EXPECT_NEAR(got.height, c.expected.height, 1e-9) << c.name;
    }
}

TEST(LayoutTree, NestedLocationsAreRelativeAndUnknownNodesAreRefused) {
    LayoutTree tree;
    // The percentages here resolve against mid's 200 x 100 rather than the window, giving 100 x
    // 50. Its left of 5 stays relative to mid, so the expected x is 5, not 15.
    const NodeId inner = tree.new_leaf({Dimension::percent(50), Dimension::percent(50), Dimension::pixels(5), {}});
    const NodeId mid = tree.new_with_children(
        {Dimension::pixels(200), Dimension::pixels(100), Dimension::pixels(10), Dimension::pixels(20)}, {inner});
    const NodeId root = tree.new_with_children({}, {mid, NodeId{99}});  // 99 is no node: left out
    // The unknown id is dropped while building, so mid is the root's only child.
    EXPECT_EQ(tree.children(root).size(), 1u);
    ASSERT_TRUE(tree.compute(root, 640, 480));
    EXPECT_EQ(*tree.layout(root), (ComputedLayout{0, 0, 640, 480}));  // auto root takes the space
    EXPECT_EQ(*tree.layout(mid), (ComputedLayout{10, 20, 200, 100}));
    EXPECT_EQ(*tree.layout(inner), (ComputedLayout{5, 0, 100, 50}));

    // Computing from an id that is not in the tree fails, and nothing is laid out.
    EXPECT_FALSE(tree.compute(NodeId{42}, 10, 10));
    EXPECT_FALSE(tree.layout(NodeId{42}));
    EXPECT_EQ(tree.style(NodeId{42}), nullptr);
    // clear removes every node, so even the earlier root loses its layout.
    tree.clear();
    EXPECT_EQ(tree.node_count(), 0u);
    EXPECT_FALSE(tree.layout(root));
}

// A widget that says nothing beyond the steps every widget must answer.
class Plain final : public widget::Widget {
public:
    void sync(automerge_doc::Document&) override {}
    std::optional<NodeId> build_layout(LayoutTree&, NodeMap&) override { return std::nullopt; }
    void apply_layout(const LayoutTree&, NodeId, Point) override {}
    void draw(State&, Painter&) override {}
    void handle_event(const Event&, const EventContext&, automerge_doc::Document&, bool&, double,
                      const LayoutContext&) override {}
};

TEST(NodeMap, MapsNodesToWidgets) {
    Plain a, b;
    NodeMap map;
    map.insert(NodeId{1}, a);
    map.insert(NodeId{2}, b);
    map.insert(NodeId{1}, b);  // replaces
    EXPECT_EQ(map.find(NodeId{1}), &b);
    // Reinserting id 1 overwrote its widget rather than adding a row, so entries still holds one
    // entry per id, two in all.
    EXPECT_EQ(map.find(NodeId{2}), &b);
    EXPECT_EQ(map.find(NodeId{3}), nullptr);
    EXPECT_EQ(map.entries().size(), 2u);
    map.clear();
    EXPECT_EQ(map.find(NodeId{1}), nullptr);
}

// The interface's default answers, for what a widget need not decide.
TEST(Widget, DefaultAnswers) {
    Plain w;
    EXPECT_EQ(w.type_name(), "");
    EXPECT_EQ(w.bounds(), Rect{});
    EXPECT_TRUE(w.operation_kinds().empty());
    EXPECT_FALSE(w.has_open_popup());
    EXPECT_FALSE(w.needs_animation_frame());
    EXPECT_FALSE(w.needs_steady_frames());
    EXPECT_FALSE(w.take_relayout_request());
    EXPECT_FALSE(w.take_action_reports());
    EXPECT_FALSE(w.popup_rect());
    EXPECT_FALSE(w.redraws_every_frame());
    EXPECT_FALSE(w.paints_whole_bounds());
    EXPECT_FALSE(w.has_damage());
    EXPECT_EQ(w.realtime_host(), nullptr);
    EXPECT_EQ(w.floating_surface_host(), nullptr);
    EXPECT_EQ(w.cursor_shape(), widget::CursorShape::Unset);
    // With no override, no synthetic accessibility rect is given for any argument.
    EXPECT_FALSE(w.synthetic_accessibility_rect({1, 0}));
    std::vector<Rect> rects;
    w.report_window_rect(rects);
    EXPECT_TRUE(rects.empty());
}

}  // namespace
