// The element order of one list or text object: a treap over the full sequence (tombstones
// included) whose nodes count their subtree's elements and visible elements, so that the n-th
// visible element, an element's visible index and an insertion are all O(log n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace automerge_doc::detail {

class OrderTree {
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

}  // namespace automerge_doc::detail
