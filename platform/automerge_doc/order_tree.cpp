#include "automerge_doc/order_tree.h"

#include <algorithm>
#include <cassert>

namespace automerge_doc::detail {

// ---------------------------------------------------------------------------------------------
// Treap

std::uint32_t Treap::add_node(bool visible) {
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

void Treap::pull(std::uint32_t n) {
    Node& node = nodes_[n];
    node.count = 1 + count_of(node.left) + count_of(node.right);
    node.vis = node.self + vis_of(node.left) + vis_of(node.right);
}

void Treap::rotate_up(std::uint32_t x) {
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

void Treap::insert_before(std::uint32_t node, std::uint32_t before) {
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

void Treap::set_visible(std::uint32_t node, bool visible) {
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

std::uint32_t Treap::visible_at(std::uint32_t index) const {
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

std::uint32_t Treap::visible_index(std::uint32_t node) const {
    std::uint32_t r = vis_of(nodes_[node].left);
    std::uint32_t x = node;
    for (std::uint32_t p = nodes_[x].parent; p != kNone; x = p, p = nodes_[p].parent) {
        if (nodes_[p].right == x) r += vis_of(nodes_[p].left) + nodes_[p].self;
    }
    return r;
}

std::uint32_t Treap::first() const {
    std::uint32_t n = root_;
    if (n == kNone) return kNone;
    while (nodes_[n].left != kNone) n = nodes_[n].left;
    return n;
}

std::uint32_t Treap::next(std::uint32_t node) const {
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

// ---------------------------------------------------------------------------------------------
// OrderTree


std::uint32_t OrderTree::add_node(bool visible) {
    if (tree_) return tree_->add_node(visible);
    const auto node = static_cast<std::uint32_t>(pos_.size());
    pos_.push_back(visible ? kUnlinkedVisible : kUnlinkedHidden);
    return node;
}

bool OrderTree::visible(std::uint32_t node) const {
    if (tree_) return tree_->visible(node);
    const std::uint32_t p = pos_[node];
    if (p >= kUnlinkedHidden) return p == kUnlinkedVisible;
    return (seq_[p] & kVisibleBit) != 0;
}

void OrderTree::rebuild_blocks_from(std::uint32_t position) {
    const std::uint32_t n = size();
    if (n <= kBlock) {
        blocks_.clear();
        return;
    }
    const std::uint32_t count = (n + kBlock - 1) / kBlock;
    std::uint32_t first = blocks_.empty() ? 0 : position / kBlock;
    blocks_.resize(count);
    for (std::uint32_t b = first; b < count; ++b) {
        std::uint32_t vis = 0;
        const std::uint32_t end = std::min(n, (b + 1) * kBlock);
        for (std::uint32_t i = b * kBlock; i < end; ++i) vis += seq_[i] >> 31;
        blocks_[b] = static_cast<std::uint8_t>(vis);
    }
}

void OrderTree::to_tree() {
    auto tree = std::make_unique<Treap>();
    tree->reserve(pos_.size());
    for (std::uint32_t node = 0; node < pos_.size(); ++node) tree->add_node(visible(node));
    for (std::uint32_t v : seq_) tree->insert_before(v & kNodeMask, kNone);
    tree_ = std::move(tree);
    seq_ = {};
    pos_ = {};
    blocks_ = {};
}

void OrderTree::insert_before(std::uint32_t node, std::uint32_t before) {
    in_order_ = in_order_ && before == kNone && node == size() && visible(node);
    if (tree_) {
        tree_->insert_before(node, before);
        return;
    }
    if (size() >= kFlatLimit) {
        to_tree();
        tree_->insert_before(node, before);
        return;
    }
    const bool vis = pos_[node] == kUnlinkedVisible;
    const std::uint32_t entry = node | (vis ? kVisibleBit : 0);
    const std::uint32_t at = before == kNone ? size() : pos_[before];
    cache_block_ = 0;
    cache_before_ = 0;
    visible_ += vis ? 1 : 0;
    if (at == size()) {
        seq_.push_back(entry);
        pos_[node] = at;
        const std::uint32_t n = size();
        if (n <= kBlock) return;
        if (blocks_.empty()) {
            rebuild_blocks_from(0);
        } else if ((n - 1) % kBlock == 0) {
            blocks_.push_back(vis ? 1 : 0);
        } else {
            blocks_.back() = static_cast<std::uint8_t>(blocks_.back() + (vis ? 1 : 0));
        }
        return;
    }
    seq_.insert(seq_.begin() + at, entry);
    for (std::uint32_t i = at; i < seq_.size(); ++i) pos_[seq_[i] & kNodeMask] = i;
    rebuild_blocks_from(at);
}

void OrderTree::set_visible(std::uint32_t node, bool visible) {
    if (!visible) in_order_ = false;
    if (tree_) {
        tree_->set_visible(node, visible);
        return;
    }
    std::uint32_t& p = pos_[node];
    if (p >= kUnlinkedHidden) {
        p = visible ? kUnlinkedVisible : kUnlinkedHidden;
        return;
    }
    std::uint32_t& v = seq_[p];
    if (((v & kVisibleBit) != 0) == visible) return;
    v ^= kVisibleBit;
    if (visible) {
        ++visible_;
    } else {
        --visible_;
    }
    if (!blocks_.empty()) {
        std::uint8_t& b = blocks_[p / kBlock];
        b = static_cast<std::uint8_t>(visible ? b + 1 : b - 1);
    }
    cache_block_ = 0;
    cache_before_ = 0;
}

std::uint32_t OrderTree::visible_at(std::uint32_t index) const {
    if (in_order_) return index < size() ? index : kNone;
    if (tree_) return tree_->visible_at(index);
    if (index >= visible_) return kNone;
    if (visible_ == size()) return seq_[index] & kNodeMask;
    std::uint32_t i = 0;
    std::uint32_t before = 0;
    if (!blocks_.empty()) {
        std::uint32_t b = 0;
        if (index >= cache_before_) {
            b = cache_block_;
            before = cache_before_;
        }
        while (before + blocks_[b] <= index) before += blocks_[b++];
        cache_block_ = b;
        cache_before_ = before;
        i = b * kBlock;
    }
    for (;; ++i) {
        const std::uint32_t v = seq_[i];
        if (v & kVisibleBit) {
            if (before == index) return v & kNodeMask;
            ++before;
        }
    }
}

std::uint32_t OrderTree::visible_index(std::uint32_t node) const {
    if (in_order_) return node;
    if (tree_) return tree_->visible_index(node);
    const std::uint32_t p = pos_[node];
    std::uint32_t count = 0;
    std::uint32_t i = 0;
    if (!blocks_.empty()) {
        for (std::uint32_t b = 0; b < p / kBlock; ++b) count += blocks_[b];
        i = p / kBlock * kBlock;
    }
    for (; i < p; ++i) count += seq_[i] >> 31;
    return count;
}

void OrderTree::shrink_to_fit() {
    if (tree_) tree_->shrink_to_fit();
    seq_.shrink_to_fit();
    pos_.shrink_to_fit();
    blocks_.shrink_to_fit();
}

}  // namespace automerge_doc::detail
