// The layout tree: nodes with a size and left/top insets, each in pixels or percent of the
// parent, and the map from layout node to the widget that owns it.
//
// Children are placed absolutely inside their parent: a child's location is its left and top
// insets resolved against the parent's size, relative to the parent's top-left corner, and its
// size is its width and height resolved the same way. A root sized in percent takes that share
// of the available space given to `compute`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace welm_ui {

namespace widget {
class Widget;
}

struct Dimension {
    enum class Unit : std::uint8_t { Auto, Pixels, Percent };
    Unit unit = Unit::Auto;
    double value = 0.0;

    static Dimension automatic() { return {}; }
    static Dimension pixels(double px) { return {Unit::Pixels, px}; }
    // `pct` is a percentage: percent(50.5) is 50.5 % of the parent.
    static Dimension percent(double pct) { return {Unit::Percent, pct}; }
    bool operator==(const Dimension&) const = default;
};

struct LayoutStyle {
    // Auto means: the whole available space for a root, zero for a child.
    Dimension width;
    Dimension height;
    // Auto means zero.
    Dimension left;
    Dimension top;
};

struct NodeId {
    std::uint32_t value = 0;
    bool operator==(const NodeId&) const = default;
};

// The computed box of a node: location relative to its parent (the root: relative to the
// origin of the computation), and its size.
struct ComputedLayout {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const ComputedLayout&) const = default;
};

class LayoutTree {
public:
    NodeId new_leaf(const LayoutStyle& style);
    // Children that are not nodes of this tree are left out.
    NodeId new_with_children(const LayoutStyle& style, std::span<const NodeId> children);
    NodeId new_with_children(const LayoutStyle& style, std::initializer_list<NodeId> children) {
        return new_with_children(style, std::span<const NodeId>(children.begin(), children.size()));
    }

    // Lays out the subtree of `root` for the available width and height. False when `root` is
    // not a node of this tree. Values that are not finite count as zero; negative sizes as zero.
    bool compute(NodeId root, double available_width, double available_height);

    // The computed box of a node; none before it was computed or for an unknown node.
    std::optional<ComputedLayout> layout(NodeId node) const;
    const LayoutStyle* style(NodeId node) const;
    std::span<const NodeId> children(NodeId node) const;

    std::size_t node_count() const { return nodes_.size(); }
    void clear() { nodes_.clear(); }

private:
    struct Node {
        LayoutStyle style;
        std::vector<NodeId> children;
        std::optional<ComputedLayout> computed;
    };
    bool valid(NodeId id) const { return id.value < nodes_.size(); }
    void compute_children(const Node& parent, std::uint32_t depth);

    std::vector<Node> nodes_;
};

// Which widget owns each layout node. Pointers are not owned; a map lives for one frame.
class NodeMap {
public:
    // Replaces an earlier entry for the same node.
    void insert(NodeId node, widget::Widget& owner);
    widget::Widget* find(NodeId node) const;
    const std::vector<std::pair<NodeId, widget::Widget*>>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<std::pair<NodeId, widget::Widget*>> entries_;
};

// What a widget receives about its place in the layout when it handles an event.
struct LayoutContext {
    const LayoutTree* tree = nullptr;
    std::optional<NodeId> node;
};

}  // namespace welm_ui
