/*
 * Lays out a tree of nodes held in one vector and addressed by NodeId, and maps nodes to the
 * widgets that own them. compute clears every stored box, sizes the root against the available
 * space, then walks its children depth first. Each child's insets and size are resolved against
 * its parent's already computed width and height. Nodes the walk does not reach keep no box, so
 * layout returns none for them. NodeMap keeps its pairs in a plain vector searched front to back.
 */
#include "welm_ui/layout.h"

#include <cmath>

namespace welm_ui {
namespace {

// Deeper trees than this are not laid out further (and cannot loop on a malformed tree).
constexpr std::uint32_t kMaxDepth = 256;

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// Pixels pass through, percent scales the parent's size (50 of 300 gives 150), and Auto falls back
// to `automatic`. A result that is not finite becomes 0.
double resolve(const Dimension& d, double parent, double automatic) {
    switch (d.unit) {
        case Dimension::Unit::Pixels:
            return finite_or_zero(d.value);
        case Dimension::Unit::Percent:
            return finite_or_zero(parent * d.value / 100.0);
        case Dimension::Unit::Auto:
            break;
    }
    return automatic;
}

double non_negative(double v) { return v > 0.0 ? v : 0.0; }

}  // namespace

NodeId LayoutTree::new_leaf(const LayoutStyle& style) {
    nodes_.push_back(Node{style, {}, std::nullopt});
    return NodeId{static_cast<std::uint32_t>(nodes_.size() - 1)};
}

NodeId LayoutTree::new_with_children(const LayoutStyle& style, std::span<const NodeId> children) {
    Node node{style, {}, std::nullopt};
    for (NodeId child : children) {
        if (valid(child)) node.children.push_back(child);
    }
    nodes_.push_back(std::move(node));
    return NodeId{static_cast<std::uint32_t>(nodes_.size() - 1)};
}

bool LayoutTree::compute(NodeId root, double available_width, double available_height) {
    if (!valid(root)) return false;
    // Clearing first drops boxes from an earlier root or run, and lets compute_children tell nodes
    // already visited in this run from new ones.
    for (Node& n : nodes_) n.computed.reset();
    const double w = non_negative(finite_or_zero(available_width));
    const double h = non_negative(finite_or_zero(available_height));
    Node& r = nodes_[root.value];
    r.computed = ComputedLayout{resolve(r.style.left, w, 0.0), resolve(r.style.top, h, 0.0),
                                non_negative(resolve(r.style.width, w, w)),
                                non_negative(resolve(r.style.height, h, h))};
    compute_children(r, 0);
    return true;
}

void LayoutTree::compute_children(const Node& parent, std::uint32_t depth) {
    // Nodes below this depth keep no box at all.
    if (depth >= kMaxDepth) return;
    const double pw = parent.computed->width;
    const double ph = parent.computed->height;
    for (NodeId id : parent.children) {
        Node& child = nodes_[id.value];
        // A node reached twice keeps its first box.
        if (child.computed) continue;
        // A 50 % child of a 50 % root laid out on a width of 800 gets 50 % of 400, so a width of
        // 200.
        child.computed = ComputedLayout{resolve(child.style.left, pw, 0.0), resolve(child.style.top, ph, 0.0),
                                        non_negative(resolve(child.style.width, pw, 0.0)),
                                        non_negative(resolve(child.style.height, ph, 0.0))};
        compute_children(child, depth + 1);
    }
}

std::optional<ComputedLayout> LayoutTree::layout(NodeId node) const {
    if (!valid(node)) return std::nullopt;
    return nodes_[node.value].computed;
}

const LayoutStyle* LayoutTree::style(NodeId node) const {
    return valid(node) ? &nodes_[node.value].style : nullptr;
}

std::span<const NodeId> LayoutTree::children(NodeId node) const {
    if (!valid(node)) return {};
    return nodes_[node.value].children;
}

void NodeMap::insert(NodeId node, widget::Widget& owner) {
    // The front-to-back search keeps one entry per node, so insert and find take longer as entries
    // grow.
    for (auto& entry : entries_) {
        if (entry.first == node) {
            entry.second = &owner;
            return;
        }
    }
    entries_.emplace_back(node, &owner);
}

widget::Widget* NodeMap::find(NodeId node) const {
    for (const auto& entry : entries_) {
        if (entry.first == node) return entry.second;
    }
    return nullptr;
}

}  // namespace welm_ui
