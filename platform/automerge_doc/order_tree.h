// The element order of one list or text object: the full sequence, tombstones included.
//
// Up to kFlatLimit elements it is a flat array of node ids with each node's position and, past
// one block, the number of visible elements per block of 64 positions: about 8 bytes per
// element, appending O(1), inserting in the middle O(n), the n-th visible element O(1) when
// nothing is hidden or when walking forward, else O(n / 64 + 64). Beyond that it turns into a
// treap (28 bytes per element, everything O(log n)), so that long lists and texts with many
// tombstones stay fast.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace automerge_doc::detail {

// A treap over the sequence whose nodes count their subtree's elements and visible elements, so
// that the n-th visible element, an element's visible index and an insertion are all O(log n).
class Treap {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // Adds an unlinked node; nodes are numbered 0, 1, 2, ... in the order they are added.
    std::uint32_t add_node(bool visible);
    // Links `node` into the sequence right before `before` (kNone: at the end).
    void insert_before(std::uint32_t node, std::uint32_t before);

    void set_visible(std::uint32_t node, bool visible);
    bool visible(std::uint32_t node) const { return nodes_[node].self != 0; }

    std::uint32_t size() const { return count_of(root_); }
    std::uint32_t visible_size() const { return vis_of(root_); }

    // The node of the visible element at `index` (< visible_size()).
    std::uint32_t visible_at(std::uint32_t index) const;
    // How many visible elements come before `node`.
    std::uint32_t visible_index(std::uint32_t node) const;

    // Calls f(node) for each visible node in order, skipping subtrees without visible nodes.
    template <class F>
    void for_each_visible(F&& f) const {
        // The walk's stack holds one node per level; a treap is rarely deeper than a few dozen
        // levels, so the stack lives on the machine stack until it is not enough.
        constexpr std::size_t kInline = 64;
        std::uint32_t inline_stack[kInline];
        std::vector<std::uint32_t> deep;
        std::size_t depth = 0;
        const auto push = [&](std::uint32_t node) {
            if (depth < kInline) {
                inline_stack[depth] = node;
            } else {
                deep.push_back(node);
            }
            ++depth;
        };
        const auto pop = [&] {
            --depth;
            if (depth < kInline) return inline_stack[depth];
            const std::uint32_t node = deep.back();
            deep.pop_back();
            return node;
        };
        std::uint32_t n = root_;
        for (;;) {
            while (n != kNone && nodes_[n].vis > 0) {
                push(n);
                n = nodes_[n].left;
            }
            if (depth == 0) return;
            n = pop();
            if (nodes_[n].self) f(n);
            n = nodes_[n].right;
        }
    }

    // In-order walk over every linked node, tombstones included.
    std::uint32_t first() const;
    std::uint32_t next(std::uint32_t node) const;

    void reserve(std::size_t n) { nodes_.reserve(n); }
    void shrink_to_fit() { nodes_.shrink_to_fit(); }

private:
    struct Node {
        std::uint32_t left = kNone;
        std::uint32_t right = kNone;
        std::uint32_t parent = kNone;
        std::uint32_t priority = 0;
        std::uint32_t count = 1;  // elements in this subtree
        std::uint32_t vis = 0;    // visible elements in this subtree
        std::uint8_t self = 0;    // this element is visible
    };

    std::uint32_t count_of(std::uint32_t n) const { return n == kNone ? 0 : nodes_[n].count; }
    std::uint32_t vis_of(std::uint32_t n) const { return n == kNone ? 0 : nodes_[n].vis; }
    void pull(std::uint32_t n);
    void rotate_up(std::uint32_t x);

    std::vector<Node> nodes_;
    std::uint32_t root_ = kNone;
    std::uint32_t rng_ = 0x9e3779b9u;
};



class OrderTree {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // Adds an unlinked node; nodes are numbered 0, 1, 2, ... in the order they are added.
    std::uint32_t add_node(bool visible);
    // Links `node` into the sequence right before `before` (kNone: at the end).
    void insert_before(std::uint32_t node, std::uint32_t before);

    void set_visible(std::uint32_t node, bool visible);
    bool visible(std::uint32_t node) const;

    std::uint32_t size() const { return tree_ ? tree_->size() : static_cast<std::uint32_t>(seq_.size()); }
    std::uint32_t visible_size() const { return tree_ ? tree_->visible_size() : visible_; }

    // The node of the visible element at `index`; kNone when index >= visible_size().
    std::uint32_t visible_at(std::uint32_t index) const;
    // How many visible elements come before `node`.
    std::uint32_t visible_index(std::uint32_t node) const;

    // Whether node k is the k-th element and visible, for every k: a sequence only ever appended
    // to, nothing hidden. Such a sequence answers by index without looking at its order.
    bool in_creation_order() const { return in_order_; }

    // Calls f(node) for each visible node in order, skipping blocks without visible nodes.
    template <class F>
    void for_each_visible(F&& f) const {
        if (in_order_) {
            const std::uint32_t n = size();
            for (std::uint32_t i = 0; i < n; ++i) f(i);
            return;
        }
        if (tree_) {
            tree_->for_each_visible(f);
            return;
        }
        const std::uint32_t n = size();
        if (visible_ == n) {
            for (std::uint32_t v : seq_) f(v & kNodeMask);
            return;
        }
        for (std::uint32_t i = 0; i < n;) {
            if (!blocks_.empty() && i % kBlock == 0 && blocks_[i / kBlock] == 0) {
                i += kBlock;
                continue;
            }
            const std::uint32_t v = seq_[i++];
            if (v & kVisibleBit) f(v & kNodeMask);
        }
    }

    // Calls f(node) for every linked node in order, tombstones included.
    template <class F>
    void for_each(F&& f) const {
        if (tree_) {
            for (std::uint32_t n = tree_->first(); n != kNone; n = tree_->next(n)) f(n);
            return;
        }
        for (std::uint32_t v : seq_) f(v & kNodeMask);
    }

    // In-order walk over every linked node, tombstones included.
    std::uint32_t first() const {
        if (tree_) return tree_->first();
        return seq_.empty() ? kNone : seq_.front() & kNodeMask;
    }
    std::uint32_t next(std::uint32_t node) const {
        if (tree_) return tree_->next(node);
        const std::uint32_t p = pos_[node] + 1;
        return p < seq_.size() ? seq_[p] & kNodeMask : kNone;
    }

    // Asks the processor to fetch the sequence, up to `max_bytes` of it (before a walk).
    void prefetch(std::size_t max_bytes) const {
        const std::size_t n = std::min(seq_.size() * sizeof(std::uint32_t), max_bytes);
        const char* p = reinterpret_cast<const char*>(seq_.data());
        for (std::size_t i = 0; i < n; i += 64) __builtin_prefetch(p + i);
    }

    void reserve(std::size_t n) {
        if (n > kFlatLimit) return;
        seq_.reserve(n);
        pos_.reserve(n);
    }
    // Gives back spare capacity (after a load has built the sequence).
    void shrink_to_fit();

    static constexpr std::uint32_t kFlatLimit = 1024;

private:
    static constexpr std::uint32_t kBlock = 64;
    static constexpr std::uint32_t kVisibleBit = 0x80000000u;
    static constexpr std::uint32_t kNodeMask = 0x7fffffffu;
    // pos_ of a node not linked yet: whether it will be visible.
    static constexpr std::uint32_t kUnlinkedVisible = UINT32_MAX;
    static constexpr std::uint32_t kUnlinkedHidden = UINT32_MAX - 1;

    void rebuild_blocks_from(std::uint32_t position);
    void to_tree();

    // What a walk looks at first comes first, so that it shares a cache line with the start
    // of the list body.
    std::unique_ptr<Treap> tree_;  // past kFlatLimit elements: the order, in place of the below
    bool in_order_ = true;         // see in_creation_order()
    std::uint32_t visible_ = 0;
    std::vector<std::uint32_t> seq_;     // node | kVisibleBit, in sequence order
    std::vector<std::uint32_t> pos_;     // node -> index into seq_
    std::vector<std::uint8_t> blocks_;   // visible nodes per block; empty while size() <= kBlock
    // The last block visible_at stopped in, and the visible nodes before it.
    mutable std::uint32_t cache_block_ = 0;
    mutable std::uint32_t cache_before_ = 0;
};

}  // namespace automerge_doc::detail
