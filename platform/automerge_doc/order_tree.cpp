#include "automerge_doc/order_tree.h"

#include <cassert>

namespace automerge_doc::detail {

std::uint32_t OrderTree::add_node(bool visible) {
    // xorshift32: deterministic priorities keep runs repeatable; the balance only needs them
    // to look random.
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    Node n;
    n.priority = rng_;
    n.self = visible ? 1 : 0;
    n.vis = n.self;
    nodes_.push_back(n);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

void OrderTree::pull(std::uint32_t n) {
    Node& node = nodes_[n];
    node.count = 1 + count_of(node.left) + count_of(node.right);
    node.vis = node.self + vis_of(node.left) + vis_of(node.right);
}

void OrderTree::rotate_up(std::uint32_t x) {
    const std::uint32_t p = nodes_[x].parent;
    const std::uint32_t g = nodes_[p].parent;
    if (nodes_[p].left == x) {
        const std::uint32_t b = nodes_[x].right;
        nodes_[p].left = b;
        if (b != kNone) nodes_[b].parent = p;
        nodes_[x].right = p;
    } else {
        const std::uint32_t b = nodes_[x].left;
        nodes_[p].right = b;
        if (b != kNone) nodes_[b].parent = p;
        nodes_[x].left = p;
    }
    nodes_[p].parent = x;
    nodes_[x].parent = g;
    if (g == kNone) {
        root_ = x;
    } else if (nodes_[g].left == p) {
        nodes_[g].left = x;
    } else {
        nodes_[g].right = x;
    }
    pull(p);
    pull(x);
}

void OrderTree::insert_before(std::uint32_t node, std::uint32_t before) {
    assert(node < nodes_.size());
    std::uint32_t parent = kNone;
    bool as_left = false;
    if (root_ == kNone) {
        root_ = node;
    } else if (before == kNone) {
        parent = root_;
        while (nodes_[parent].right != kNone) parent = nodes_[parent].right;
    } else if (nodes_[before].left == kNone) {
        parent = before;
        as_left = true;
    } else {
        parent = nodes_[before].left;
        while (nodes_[parent].right != kNone) parent = nodes_[parent].right;
    }
    if (parent != kNone) {
        nodes_[node].parent = parent;
        (as_left ? nodes_[parent].left : nodes_[parent].right) = node;
        const std::uint32_t self = nodes_[node].self;
        for (std::uint32_t a = parent; a != kNone; a = nodes_[a].parent) {
            nodes_[a].count += 1;
            nodes_[a].vis += self;
        }
        while (nodes_[node].parent != kNone &&
               nodes_[node].priority > nodes_[nodes_[node].parent].priority) {
            rotate_up(node);
        }
    }
}

void OrderTree::set_visible(std::uint32_t node, bool visible) {
    const std::uint8_t self = visible ? 1 : 0;
    if (nodes_[node].self == self) return;
    nodes_[node].self = self;
    for (std::uint32_t a = node; a != kNone; a = nodes_[a].parent) {
        if (self) {
            nodes_[a].vis += 1;
        } else {
            nodes_[a].vis -= 1;
        }
    }
}

std::uint32_t OrderTree::visible_at(std::uint32_t index) const {
    std::uint32_t n = root_;
    while (n != kNone) {
        const Node& node = nodes_[n];
        const std::uint32_t left = vis_of(node.left);
        if (index < left) {
            n = node.left;
        } else if (index == left && node.self) {
            return n;
        } else {
            index -= left + node.self;
            n = node.right;
        }
    }
    return kNone;
}

std::uint32_t OrderTree::visible_index(std::uint32_t node) const {
    std::uint32_t r = vis_of(nodes_[node].left);
    std::uint32_t x = node;
    for (std::uint32_t p = nodes_[x].parent; p != kNone; x = p, p = nodes_[p].parent) {
        if (nodes_[p].right == x) r += vis_of(nodes_[p].left) + nodes_[p].self;
    }
    return r;
}

std::uint32_t OrderTree::first() const {
    std::uint32_t n = root_;
    if (n == kNone) return kNone;
    while (nodes_[n].left != kNone) n = nodes_[n].left;
    return n;
}

std::uint32_t OrderTree::next(std::uint32_t node) const {
    if (nodes_[node].right != kNone) {
        std::uint32_t n = nodes_[node].right;
        while (nodes_[n].left != kNone) n = nodes_[n].left;
        return n;
    }
    std::uint32_t x = node;
    std::uint32_t p = nodes_[x].parent;
    while (p != kNone && nodes_[p].right == x) {
        x = p;
        p = nodes_[p].parent;
    }
    return p;
}

}  // namespace automerge_doc::detail
