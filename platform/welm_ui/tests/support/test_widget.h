// The framework's own test widget: a full-window root with one child placed in percent, which
// records what the layer does to it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/stand_in_document.h"
#include "welm_ui/layout.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/widget.h"

namespace welm_ui::testing {

// The window is filled with kBackground and the child's rect with kChildColor, so pixel checks can
// tell the two areas apart.
inline const Color kBackground{0.2f, 0.4f, 0.6f, 1.0f};  // 0x336699
inline const Color kChildColor{1.0f, 0.5f, 0.0f, 1.0f};  // 0xff8000

// Describes an event in one line ("key Escape down mods=4").
std::string describe(const Event& event, const EventContext& context);

// A child that builds no layout node of its own: the parent creates its leaf, and apply_layout
// copies that node's layout, offset by origin, into rect, which stays empty until then.
class TestChild : public widget::Widget {
public:
    void sync(automerge_doc::Document&) override { ++syncs; }
    std::optional<NodeId> build_layout(LayoutTree&, NodeMap&) override { return std::nullopt; }
    void apply_layout(const LayoutTree& tree, NodeId root, Point origin) override {
        if (auto l = tree.layout(root)) rect = Rect::from_xywh(origin.x + l->x, origin.y + l->y, l->width, l->height);
    }
    void draw(State&, Painter&) override {}
    void handle_event(const Event&, const EventContext&, automerge_doc::Document&, bool&, double,
                      const LayoutContext&) override {}
    std::string_view type_name() const override { return "TestChild"; }
    bool needs_animation_frame() const override { return animating; }

    int syncs = 0;
    Rect rect;
    bool animating = false;
};

class TestWidget : public widget::Widget {
public:
    // on_release lets a test see when the layer destroys the widget.
    ~TestWidget() override {
        if (on_release) on_release();
    }

    void sync(automerge_doc::Document& doc) override {
        note_lent(doc);
        ++syncs;
        // on_sync runs after the counters are raised, so the hook sees the new count.
        if (on_sync) on_sync(*this);
    }
    std::optional<NodeId> build_layout(LayoutTree& tree, NodeMap& nodes) override {
        const NodeId leaf = tree.new_leaf(
            {Dimension::percent(50), Dimension::percent(50), Dimension::percent(25), Dimension::percent(25)});
        const NodeId root = tree.new_with_children({Dimension::percent(100), Dimension::percent(100), {}, {}}, {leaf});
        // Both nodes are registered so the layer can map each back to its widget; leaf_ is kept
        // for apply_layout, which therefore needs build_layout to have run first.
        nodes.insert(root, *this);
        nodes.insert(leaf, child);
        leaf_ = leaf;
        return root;
    }
    void apply_layout(const LayoutTree& tree, NodeId root, Point origin) override {
        auto l = tree.layout(root);
        // Without a layout for root, window and the child's rect keep their old values.
        if (!l) return;
        window = Rect::from_xywh(origin.x + l->x, origin.y + l->y, l->width, l->height);
        // The child is placed relative to the window's top-left, not to origin directly.
        child.apply_layout(tree, leaf_, Point{window.left, window.top});
    }
    void draw(State& state, Painter& painter) override {
        (void)state;
        ++draws;
        scale_seen = painter.context.scale_factor;
        // Background first, then the child, then the label on top; before any layout the child's
        // fill is an empty rect.
        painter.scene.fill(window, kBackground, painter.transform);
        painter.scene.fill(child.rect, kChildColor, painter.transform);
        painter.text.draw_text_weighted(painter.scene, painter.transform.translated(8, 8), "Test widget", 15,
                                        weight::semibold, painter.theme.primary_text);
        if (on_draw) on_draw(*this);
    }
    void handle_event(const Event& event, const EventContext& context, automerge_doc::Document& doc, bool& handled,
                      double scale_factor, const LayoutContext& layout) override {
        (void)layout;
        note_lent(doc);
        // The lock guards events, which events_copy reads under the same mutex and returns as a
        // copy.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(describe(event, context));
        scale_seen = scale_factor;
        // Only key events are marked handled; pointer, scroll, resize, focus and composition
        // events are recorded but left unhandled.
        if (std::holds_alternative<KeyEvent>(event)) handled = true;
    }
    std::string_view type_name() const override { return "TestWidget"; }
    Rect bounds() const override { return window; }
    bool needs_animation_frame() const override { return animating; }
    // Hands over pending_reports once and leaves it empty, so the next call returns nullopt until
    // a test sets it again.
    std::optional<widget::Heads> take_action_reports() override { return std::exchange(pending_reports, std::nullopt); }

    std::vector<std::string> events_copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    // Counts the calls the document was lent to, and which document that was.
    void note_lent(automerge_doc::Document& doc) {
        ++lent;
        lent_doc = &doc;
    }

    TestChild child;
    Rect window;
    int lent = 0;
    const automerge_doc::Document* lent_doc = nullptr;
    int syncs = 0;
    int draws = 0;
    double scale_seen = 0.0;
    bool animating = false;
    std::optional<widget::Heads> pending_reports;
    std::function<void(TestWidget&)> on_sync;
    std::function<void(TestWidget&)> on_draw;
    std::function<void()> on_release;
    std::mutex mutex;
    std::vector<std::string> events;

private:
    NodeId leaf_;
};

}  // namespace welm_ui::testing
