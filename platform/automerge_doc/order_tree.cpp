/*
 * Keeps the order of one sequence, tombstones included, in one of three forms, moving only
 * forward: an identity bitmap, a flat array, then a treap. Treap is an implicit treap whose nodes
 * count all and visible elements in their subtree, so rank queries descend by counts. OrderTree
 * stays in identity form only while the one pending node from add_node is appended at the end. Any
 * other insert, or a second add_node while one is pending, converts it to flat, and reaching
 * kFlatLimit converts it to a treap. In the identity and flat forms visible_ counts the linked
 * visible nodes, and cache_block_/cache_before_ let forward visible_at scans resume.
 */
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
    // Priorities form a max-heap: insert_before rotates a node up while its priority exceeds its
    // parent's.
    n.priority = rng_;
    n.self = visible ? 1 : 0;
    n.vis = n.self;
    nodes_.push_back(n);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// The children's counts must already be correct, which is why rotate_up pulls p before x.
void Treap::pull(std::uint32_t n) {
    Node& node = nodes_[n];
    node.count = 1 + count_of(node.left) + count_of(node.right);
    node.vis = node.self + vis_of(node.left) + vis_of(node.right);
}

// Puts x in its parent's place and moves x's inner child b across to p, so the in-order sequence
// is unchanged.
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

// The new node becomes the in-order predecessor of `before`: either before's empty left slot or
// the rightmost node of before's left subtree. With kNone it goes after the rightmost node of the
// whole tree. `node` must come from add_node and not be linked yet.
void Treap::insert_before(std::uint32_t node, std::uint32_t before) {
    assert(node < nodes_.size());
    std::uint32_t parent = kNone;
    bool as_left = false;
    // An empty tree takes the node as its root; add_node already set count 1 and vis to self.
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
        // Each ancestor gains the new element before the rotations; rotate_up recomputes the moved
        // nodes from their children, so the counts stay right.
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
    // Returning early keeps an unchanged flag from adjusting the ancestors' vis twice.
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

// Example: index 3 with 2 visible on the left and this node visible leaves index 3 - (2 + 1) = 0
// for the right subtree. Running off the tree returns kNone, which happens when index >=
// visible_size().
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

// Starts from the visible count of the left subtree. Whenever x is a right child, its parent and
// the parent's left subtree come before the node.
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

// The successor is the leftmost node of the right subtree, or else the first ancestor reached from
// a left child; after the last node it is kNone.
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
    // Two unlinked nodes cannot both hold position count_, so a second add leaves the identity
    // form.
    if (identity_ && pending_) to_flat();
    if (identity_) {
        pending_ = true;
        pending_visible_ = visible;
        // The pending node's id is count_, the position an append gives it.
        return count_;
    }
    if (tree_) return tree_->add_node(visible);
    const auto node = static_cast<std::uint32_t>(flat_->pos.size());
    // An unlinked node has no position, so pos holds one of two sentinels above any index,
    // recording its visibility.
    flat_->pos.push_back(visible ? kUnlinkedVisible : kUnlinkedHidden);
    return node;
}

bool OrderTree::visible(std::uint32_t node) const {
    // node == count_ is the pending node, whose visibility is not yet in the bitmap.
    if (identity_) return node < count_ ? (bits(node / 64) >> (node % 64)) & 1 : pending_visible_;
    if (tree_) return tree_->visible(node);
    const std::uint32_t p = flat_->pos[node];
    if (p >= kUnlinkedHidden) return p == kUnlinkedVisible;
    return (flat_->seq[p] & kVisibleBit) != 0;
}

// Recounts visible elements for the block holding `position` and every later block; earlier blocks
// are unaffected by a change there. With no blocks yet it starts at 0. Example: 130 elements make
// 3 blocks, and position 70 recounts blocks 1 and 2. A block holds at most 64, which fits a byte.
void OrderTree::rebuild_blocks_from(std::uint32_t position) {
    Flat& flat = *flat_;
    const std::uint32_t n = size();
    if (n <= kBlock) {
        flat.blocks.clear();
        return;
    }
    const std::uint32_t count = (n + kBlock - 1) / kBlock;
    std::uint32_t first = flat.blocks.empty() ? 0 : position / kBlock;
    flat.blocks.resize(count);
    for (std::uint32_t b = first; b < count; ++b) {
        std::uint32_t vis = 0;
        const std::uint32_t end = std::min(n, (b + 1) * kBlock);
        // kVisibleBit is the top bit, so shifting by 31 yields 0 or 1.
        for (std::uint32_t i = b * kBlock; i < end; ++i) vis += flat.seq[i] >> 31;
        flat.blocks[b] = static_cast<std::uint8_t>(vis);
    }
}

// Node k sits at position k with its bit from the bitmap. A pending node goes only into pos as
// unlinked. visible_ carries over unchanged, and the caches reset because they counted words, not
// blocks.
void OrderTree::to_flat() {
    auto flat = std::make_unique<Flat>();
    flat->seq.resize(count_);
    flat->pos.resize(count_);
    for (std::uint32_t k = 0; k < count_; ++k) {
        flat->seq[k] = k | (((bits(k / 64) >> (k % 64)) & 1) ? kVisibleBit : 0);
        flat->pos[k] = k;
    }
    if (pending_) flat->pos.push_back(pending_visible_ ? kUnlinkedVisible : kUnlinkedHidden);
    identity_ = false;
    pending_ = false;
    first_bits_ = 0;
    more_bits_.reset();
    more_capacity_ = 0;
    count_ = 0;
    cache_block_ = 0;
    cache_before_ = 0;
    flat_ = std::move(flat);
    rebuild_blocks_from(0);
}

// Adding nodes in id order gives the treap the same ids. Linking each one at the end in seq order
// rebuilds the sequence, while unlinked nodes stay unlinked with their sentinel's visibility.
void OrderTree::to_tree() {
    auto tree = std::make_unique<Treap>();
    tree->reserve(flat_->pos.size());
    for (std::uint32_t node = 0; node < flat_->pos.size(); ++node) tree->add_node(visible(node));
    for (std::uint32_t v : flat_->seq) tree->insert_before(v & kNodeMask, kNone);
    tree_ = std::move(tree);
    flat_.reset();
}

void OrderTree::insert_before(std::uint32_t node, std::uint32_t before) {
    if (identity_) {
        // Only appending the pending node keeps node k at position k.
        if (pending_ && node == count_ && before == kNone) {
            // Example: count_ 64 starts word 1, stored at more_bits_[0]. Storage grows at least
            // twofold so appends stay amortised O(1).
            if (count_ % 64 == 0 && count_ > 0) {
                const std::uint32_t w = more_words();  // the new word's index after the first
                if (w >= more_capacity_)
                    reserve_words(std::max<std::size_t>(w + 1, std::size_t{more_capacity_} * 2));
                more_bits_[w] = 0;
            }
            if (pending_visible_) {
                bits(count_ / 64) |= std::uint64_t{1} << (count_ % 64);
                ++visible_;
            }
            ++count_;
            pending_ = false;
            return;
        }
        // Any other insert places a node out of creation order.
        to_flat();
    }
    if (tree_) {
        tree_->insert_before(node, before);
        return;
    }
    // The conversion happens before the insert, so a flat array never passes kFlatLimit elements.
    if (size() >= kFlatLimit) {
        to_tree();
        tree_->insert_before(node, before);
        return;
    }
    Flat& flat = *flat_;
    // `node` must be unlinked here, since only the sentinel says whether it is visible.
    const bool vis = flat.pos[node] == kUnlinkedVisible;
    const std::uint32_t entry = node | (vis ? kVisibleBit : 0);
    const std::uint32_t at = before == kNone ? size() : flat.pos[before];
    // Positions and visible counts change, so a resumed visible_at scan could start too far.
    cache_block_ = 0;
    cache_before_ = 0;
    visible_ += vis ? 1 : 0;
    if (at == size()) {
        flat.seq.push_back(entry);
        flat.pos[node] = at;
        const std::uint32_t n = size();
        if (n <= kBlock) return;
        if (flat.blocks.empty()) {
            rebuild_blocks_from(0);
        } else if ((n - 1) % kBlock == 0) {
            flat.blocks.push_back(vis ? 1 : 0);
        } else {
            flat.blocks.back() = static_cast<std::uint8_t>(flat.blocks.back() + (vis ? 1 : 0));
        }
        return;
    }
    flat.seq.insert(flat.seq.begin() + at, entry);
    // Every entry from `at` moved one place right, so their positions are rewritten: O(n).
    for (std::uint32_t i = at; i < flat.seq.size(); ++i) flat.pos[flat.seq[i] & kNodeMask] = i;
    rebuild_blocks_from(at);
}

void OrderTree::set_visible(std::uint32_t node, bool visible) {
    if (identity_) {
        // node >= count_ is the pending node, which is not yet counted in visible_.
        if (node >= count_) {
            pending_visible_ = visible;
            return;
        }
        std::uint64_t& word = bits(node / 64);
        const std::uint64_t bit = std::uint64_t{1} << (node % 64);
        if (((word & bit) != 0) == visible) return;
        word ^= bit;
        if (visible) {
            ++visible_;
        } else {
            --visible_;
        }
        cache_block_ = 0;
        cache_before_ = 0;
        return;
    }
    if (tree_) {
        tree_->set_visible(node, visible);
        return;
    }
    Flat& flat = *flat_;
    std::uint32_t& p = flat.pos[node];
    // An unlinked node changes only its sentinel; visible_ counts linked nodes.
    if (p >= kUnlinkedHidden) {
        p = visible ? kUnlinkedVisible : kUnlinkedHidden;
        return;
    }
    std::uint32_t& v = flat.seq[p];
    if (((v & kVisibleBit) != 0) == visible) return;
    v ^= kVisibleBit;
    if (visible) {
        ++visible_;
    } else {
        --visible_;
    }
    if (!flat.blocks.empty()) {
        std::uint8_t& b = flat.blocks[p / kBlock];
        b = static_cast<std::uint8_t>(visible ? b + 1 : b - 1);
    }
    cache_block_ = 0;
    cache_before_ = 0;
}

std::uint32_t OrderTree::visible_at(std::uint32_t index) const {
    if (tree_) return tree_->visible_at(index);
    // Both the identity and flat forms rely on this bound: it guarantees the scans below find a
    // match.
    if (index >= visible_) return kNone;
    if (identity_) {
        if (visible_ == count_) return index;
        // Whole words first (from where the last call stopped, when that is not past it), then
        // the bit within the word.
        std::uint32_t w = 0;
        std::uint32_t before = 0;
        // The cache only helps when index is not before the cached word's start.
        if (index >= cache_before_) {
            w = cache_block_;
            before = cache_before_;
        }
        for (;;) {
            const auto in_word = static_cast<std::uint32_t>(__builtin_popcountll(bits(w)));
            if (before + in_word > index) break;
            before += in_word;
            ++w;
        }
        cache_block_ = w;
        cache_before_ = before;
        std::uint64_t word = bits(w);
        // Clears the lowest set bits index - before times. Example: word 0b1011 with index 2:
        // clearing two bits leaves 0b1000, and ctz gives position 3.
        for (std::uint32_t skip = index - before; skip > 0; --skip) word &= word - 1;
        return w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(word));
    }
    const Flat& flat = *flat_;
    // With nothing hidden, position index holds the answer.
    if (visible_ == size()) return flat.seq[index] & kNodeMask;
    std::uint32_t i = 0;
    std::uint32_t before = 0;
    // Skips whole blocks while their visible counts stay at or below index, then scans the last
    // block element by element.
    if (!flat.blocks.empty()) {
        std::uint32_t b = 0;
        if (index >= cache_before_) {
            b = cache_block_;
            before = cache_before_;
        }
        while (before + flat.blocks[b] <= index) before += flat.blocks[b++];
        cache_block_ = b;
        cache_before_ = before;
        i = b * kBlock;
    }
    for (;; ++i) {
        const std::uint32_t v = flat.seq[i];
        if (v & kVisibleBit) {
            if (before == index) return v & kNodeMask;
            ++before;
        }
    }
}

std::uint32_t OrderTree::visible_index(std::uint32_t node) const {
    // Counts the whole words before the node, then the bits below it in its own word. Example:
    // node 70 adds word 0 and bits 0-5 of word 1.
    if (identity_) {
        if (visible_ == count_) return node;
        std::uint32_t count = 0;
        for (std::uint32_t w = 0; w < node / 64; ++w) count += static_cast<std::uint32_t>(__builtin_popcountll(bits(w)));
        if (node % 64) {
            count += static_cast<std::uint32_t>(
                __builtin_popcountll(bits(node / 64) & ((std::uint64_t{1} << (node % 64)) - 1)));
        }
        return count;
    }
    if (tree_) return tree_->visible_index(node);
    const Flat& flat = *flat_;
    const std::uint32_t p = flat.pos[node];
    std::uint32_t count = 0;
    std::uint32_t i = 0;
    // Sums the blocks before p's block, then scans within that block up to p.
    if (!flat.blocks.empty()) {
        for (std::uint32_t b = 0; b < p / kBlock; ++b) count += flat.blocks[b];
        i = p / kBlock * kBlock;
    }
    for (; i < p; ++i) count += flat.seq[i] >> 31;
    return count;
}

// make_unique value-initialises the new words to zero, and only the words in use are copied.
void OrderTree::reserve_words(std::size_t n) {
    if (n <= more_capacity_) return;
    auto more = std::make_unique<std::uint64_t[]>(n);
    std::copy(more_bits_.get(), more_bits_.get() + more_words(), more.get());
    more_bits_ = std::move(more);
    more_capacity_ = static_cast<std::uint32_t>(n);
}

void OrderTree::shrink_to_fit() {
    if (tree_) tree_->shrink_to_fit();
    // Outside the identity form count_ is 0, so used is 0 and any spare word storage is released.
    if (const std::uint32_t used = more_words(); more_capacity_ > used) {
        std::unique_ptr<std::uint64_t[]> fit;
        if (used > 0) fit = std::make_unique<std::uint64_t[]>(used);
        std::copy(more_bits_.get(), more_bits_.get() + used, fit.get());
        more_bits_ = std::move(fit);
        more_capacity_ = used;
    }
    if (flat_) {
        flat_->seq.shrink_to_fit();
        flat_->pos.shrink_to_fit();
        flat_->blocks.shrink_to_fit();
    }
}

}  // namespace automerge_doc::detail
