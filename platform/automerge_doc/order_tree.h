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

    std::uint32_t size() const {
        if (identity_) return count_;
        return tree_ ? tree_->size() : static_cast<std::uint32_t>(flat_->seq.size());
    }
    std::uint32_t visible_size() const { return tree_ ? tree_->visible_size() : visible_; }

    // The node of the visible element at `index`; kNone when index >= visible_size().
    std::uint32_t visible_at(std::uint32_t index) const;
    // How many visible elements come before `node`.
    std::uint32_t visible_index(std::uint32_t node) const;

    // Whether node k is the k-th element and visible, for every k: a sequence only ever appended
    // to, nothing hidden. Such a sequence answers by index without looking at its order.
    bool in_creation_order() const { return identity_ && visible_ == count_; }

    // Calls f(node) for each visible node in order, skipping blocks without visible nodes.
    template <class F>
    void for_each_visible(F&& f) const {
        if (identity_) {
            if (visible_ == count_) {
                for (std::uint32_t i = 0; i < count_; ++i) f(i);
                return;
            }
            for (std::uint32_t w = 0; w < words(); ++w) {
                for (std::uint64_t word = bits(w); word != 0; word &= word - 1) {
                    f(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word))));
                }
            }
            return;
        }
        if (tree_) {
            tree_->for_each_visible(f);
            return;
        }
        const std::uint32_t n = size();
        const Flat& flat = *flat_;
        if (visible_ == n) {
            for (std::uint32_t v : flat.seq) f(v & kNodeMask);
            return;
        }
        for (std::uint32_t i = 0; i < n;) {
            if (!flat.blocks.empty() && i % kBlock == 0 && flat.blocks[i / kBlock] == 0) {
                i += kBlock;
                continue;
            }
            const std::uint32_t v = flat.seq[i++];
            if (v & kVisibleBit) f(v & kNodeMask);
        }
    }

    // Calls f(node) for every linked node in order, tombstones included.
    template <class F>
    void for_each(F&& f) const {
        if (identity_) {
            for (std::uint32_t i = 0; i < count_; ++i) f(i);
            return;
        }
        if (tree_) {
            for (std::uint32_t n = tree_->first(); n != kNone; n = tree_->next(n)) f(n);
            return;
        }
        for (std::uint32_t v : flat_->seq) f(v & kNodeMask);
    }

    // In-order walk over every linked node, tombstones included.
    std::uint32_t first() const {
        if (identity_) return count_ ? 0 : kNone;
        if (tree_) return tree_->first();
        return flat_->seq.empty() ? kNone : flat_->seq.front() & kNodeMask;
    }
    std::uint32_t next(std::uint32_t node) const {
        if (identity_) return node + 1 < count_ ? node + 1 : kNone;
        if (tree_) return tree_->next(node);
        const std::uint32_t p = flat_->pos[node] + 1;
        return p < flat_->seq.size() ? flat_->seq[p] & kNodeMask : kNone;
    }

    // Asks the processor to fetch the sequence, up to `max_bytes` of it (before a walk).
    void prefetch(std::size_t max_bytes) const {
        if (identity_ || tree_) return;
        const char* p = reinterpret_cast<const char*>(flat_->seq.data());
        const std::size_t n = std::min(flat_->seq.size() * sizeof(std::uint32_t), max_bytes);
        for (std::size_t i = 0; i < n; i += 64) __builtin_prefetch(p + i);
    }

    void reserve(std::size_t n) {
        if (identity_) {
            if (n > 64) reserve_words((n - 1) / 64);
            return;
        }
        if (n > kFlatLimit || tree_) return;
        flat_->seq.reserve(n);
        flat_->pos.reserve(n);
    }
    // Gives back spare capacity (after a load has built the sequence).
    void shrink_to_fit();

    static constexpr std::uint32_t kFlatLimit = 1024;

  private:
    static constexpr std::uint32_t kBlock = 64;
    static constexpr std::uint32_t kVisibleBit = 0x80000000u;
    static constexpr std::uint32_t kNodeMask = 0x7fffffffu;
    // Flat::pos of a node not linked yet: whether it will be visible.
    static constexpr std::uint32_t kUnlinkedVisible = UINT32_MAX;
    static constexpr std::uint32_t kUnlinkedHidden = UINT32_MAX - 1;

    void rebuild_blocks_from(std::uint32_t position);
    // Leaves the identity form for the flat one (and from there the tree).
    void to_flat();
    void to_tree();

    // The visibility bits of the identity form, 64 to a word: the first word inline.
    std::uint32_t words() const { return (count_ + 63) / 64; }
    std::uint64_t bits(std::uint32_t w) const { return w == 0 ? first_bits_ : more_bits_[w - 1]; }
    std::uint64_t& bits(std::uint32_t w) { return w == 0 ? first_bits_ : more_bits_[w - 1]; }
    // Words after the first in use, and room for `n` of them.
    std::uint32_t more_words() const { return count_ == 0 ? 0 : (count_ - 1) / 64; }
    void reserve_words(std::size_t n);

    // Three forms, each taken while it fits: the identity (node k at position k, nodes only ever
    // appended: a bit of visibility each), flat (up to kFlatLimit elements: the sequence and each
    // node's position), a treap.
    struct Flat {
        std::vector<std::uint32_t> seq;    // node | kVisibleBit, in sequence order
        std::vector<std::uint32_t> pos;    // node -> index into seq
        std::vector<std::uint8_t> blocks;  // visible nodes per block; empty while size() <= kBlock
    };
    bool identity_ = true;
    // Identity: a node added and not linked yet (at most one), and whether it is visible.
    bool pending_ = false;
    bool pending_visible_ = false;
    std::uint32_t visible_ = 0;  // identity and flat
    std::uint32_t count_ = 0;    // identity: the linked nodes
    // The last block (identity: word) visible_at stopped in, and the visible nodes before it.
    mutable std::uint32_t cache_block_ = 0;
    mutable std::uint32_t cache_before_ = 0;
    // Identity: the words after the first, (count_ - 1) / 64 of them in use, and their room.
    std::uint32_t more_capacity_ = 0;
    std::uint64_t first_bits_ = 0;
    std::unique_ptr<std::uint64_t[]> more_bits_;
    std::unique_ptr<Flat> flat_;
    std::unique_ptr<Treap> tree_;
};

}  // namespace automerge_doc::detail
