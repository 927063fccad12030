// The inside of Document: the op store, object table, change log and open transaction.
// Internal to the library (save and load build on it); not for users of Document.
//
// The op store keeps each op once, in 24 bytes: deletes only as successors of what they
// removed, values inline up to eight bytes, successor lists and later ops on list elements in
// side tables (most ops have neither), map keys interned. Changes keep only their metadata;
// their ops are rebuilt from the store when a change is asked for (history.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "automerge_doc/change.h"
#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/codec/value_column.h"
#include "automerge_doc/document.h"
#include "automerge_doc/order_tree.h"
#include "automerge_doc/small_vector.h"
#include "automerge_doc/types.h"
#include "hex/hex.h"
#include "page_block/block_supply.h"
#include "page_block/page_block.h"

namespace automerge_doc::detail {
struct SyncHistory;  // document_sync.cpp
}

namespace automerge_doc::detail {

// Hashes are named in errors by their hex digits.
using welm::hex;

// The type of object an op makes, or none for an op that makes no object.
inline std::optional<ObjType> made_type(Action action) {
    switch (action) {
        case Action::MakeMap:
            return ObjType::Map;
        case Action::MakeList:
            return ObjType::List;
        case Action::MakeText:
            return ObjType::Text;
        case Action::MakeTable:
            return ObjType::Table;
        default:
            return std::nullopt;
    }
}

// An op id with the actor as an index into the document's actor table.
struct Id {
    std::uint64_t counter = 0;
    std::uint32_t actor = 0;
    bool operator==(const Id&) const = default;
};

// Counter 0 names no op: this id stands for the root object and for the head of a list.
inline constexpr Id kRootId{};

struct IdHash {
    std::size_t operator()(const Id& id) const noexcept {
        std::uint64_t x = id.counter * 0x9e3779b97f4a7c15ull ^ (std::uint64_t{id.actor} << 40);
        x ^= x >> 31;
        x *= 0xbf58476d1ce4e5b9ull;
        return static_cast<std::size_t>(x ^ (x >> 29));
    }
};

// A vector whose elements never move: blocks of 2^kShift of them, so that growing it costs what
// the new block does, not what the vector holds.
template <class T, std::size_t kShift = 10>
class BlockVector {
  public:
    T& operator[](std::size_t i) { return blocks_[i >> kShift][i & kMask]; }
    const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & kMask]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& back() { return (*this)[size_ - 1]; }
    void push_back(T value) {
        if ((size_ & kMask) == 0) blocks_.push_back(std::make_unique<T[]>(kBlock));
        (*this)[size_++] = std::move(value);
    }
    void reserve(std::size_t n) { blocks_.reserve((n + kBlock - 1) / kBlock); }

    template <class V, class B>
    class Iterator {
      public:
        Iterator(B* v, std::size_t i) : v_(v), i_(i) {}
        V& operator*() const { return (*v_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return i_ != o.i_; }

      private:
        B* v_;
        std::size_t i_;
    };
    Iterator<T, BlockVector> begin() { return {this, 0}; }
    Iterator<T, BlockVector> end() { return {this, size_}; }
    Iterator<const T, const BlockVector> begin() const { return {this, 0}; }
    Iterator<const T, const BlockVector> end() const { return {this, size_}; }

  private:
    static constexpr std::size_t kBlock = std::size_t{1} << kShift;
    static constexpr std::size_t kMask = kBlock - 1;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// Op ids to indices, open addressing: 16 bytes a slot, no allocation per entry. It grows a step
// at a time: a larger table takes over and each insert moves a few entries of the old one, so
// no insert moves them all. A table of any number of slots: one made for a known count is
// sized to it.
class IdIndex {
  public:
    // Room for `n` entries in all, made now when the index is empty (a load that knows how
    // many objects it will make); no growth until they are there.
    void reserve(std::size_t n) {
        if (size() > 0 || n <= slots_.size() / 2) return;
        slots_ = Slots(std::max<std::size_t>(16, n + n / 2 + 1));
    }
    // The index of `id`; none when it is not there.
    std::optional<std::uint32_t> find(Id id) const {
        if (auto v = find_in(slots_, id)) return v;
        return find_in(old_, id);
    }
    bool contains(Id id) const { return find(id).has_value(); }
    // Adds `id` (counter > 0) unless it is there; false when it was.
    bool insert(Id id, std::uint32_t value) {
        // Growth first: the table it retires is then looked in with the older one.
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        if (find_in(old_, id)) return false;
        if (!put(slots_, id, value)) return false;
        ++size_;
        move_some();
        return true;
    }
    std::size_t size() const { return size_ + old_size_; }

  private:
    struct Slot {
        std::uint64_t counter = 0;  // 0: empty (no op has counter 0)
        std::uint32_t actor = 0;
        std::uint32_t value = 0;
    };
    // Slots, all bytes zero when made (an empty slot is all zeros).
    class Slots {
      public:
        Slots() = default;
        explicit Slots(std::size_t n) : room_(n * sizeof(Slot), true), size_(n) {}
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Slot& operator[](std::size_t i) { return reinterpret_cast<Slot*>(room_.data())[i]; }
        const Slot& operator[](std::size_t i) const { return reinterpret_cast<const Slot*>(room_.data())[i]; }

      private:
        page_block::PageBlock room_;
        std::size_t size_ = 0;
    };
    static_assert(std::is_trivially_destructible_v<Slot>);
    // The first slot to look at: the hash's top bits scaled to the table (fewer than 2^32 slots).
    static std::size_t home(const Slots& slots, Id id) {
        return static_cast<std::size_t>(((IdHash{}(id) >> 32) * slots.size()) >> 32);
    }
    static std::size_t after(const Slots& slots, std::size_t i) {
        return i + 1 == slots.size() ? 0 : i + 1;
    }
    static std::optional<std::uint32_t> find_in(const Slots& slots, Id id) {
        if (slots.empty()) return std::nullopt;
        for (std::size_t i = home(slots, id);; i = after(slots, i)) {
            const Slot& s = slots[i];
            if (s.counter == 0) return std::nullopt;
            if (s.counter == id.counter && s.actor == id.actor) return s.value;
        }
    }
    static bool put(Slots& slots, Id id, std::uint32_t value) {
        for (std::size_t i = home(slots, id);; i = after(slots, i)) {
            Slot& s = slots[i];
            if (s.counter == 0) {
                s = Slot{id.counter, id.actor, value};
                return true;
            }
            if (s.counter == id.counter && s.actor == id.actor) return false;
        }
    }
    void grow() {
        // What is left of an earlier growth moves now (it is a quarter of the table at most).
        while (old_size_ > 0) move_some();
        old_ = std::move(slots_);
        old_size_ = size_;
        old_next_ = 0;
        slots_ = Slots(old_.empty() ? 16 : old_.size() * 2);
        size_ = 0;
    }
    // Moves the next few entries of the old table into the current one.
    void move_some() {
        for (int k = 0; k < 8 && old_size_ > 0; ++k) {
            for (; old_next_ < old_.size() && old_[old_next_].counter == 0; ++old_next_) {
            }
            const Slot& s = old_[old_next_++];
            put(slots_, Id{s.counter, s.actor}, s.value);
            ++size_;
            --old_size_;
        }
        if (old_size_ == 0) old_ = {};
    }

    Slots slots_;
    std::size_t size_ = 0;  // entries in slots_
    Slots old_;  // being emptied into slots_
    std::size_t old_size_ = 0;
    std::size_t old_next_ = 0;
};

// Orders actor ids by their bytes; also finds a map entry by a span.
struct BytesLess {
    using is_transparent = void;
    bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};

struct ChangeHashHash {
    std::size_t operator()(const ChangeHash& h) const noexcept {
        std::size_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | h[static_cast<std::size_t>(i)];
        return v;
    }
};

// The rows a change brings, as a budget counts them: its ops and their preds.
inline std::size_t change_rows(const Change& change) {
    std::size_t n = change.ops.size();
    for (const ChangeOp& op : change.ops) n += op.pred.size();
    return n;
}

// Value type codes, as the format numbers them. Codes 10 to 15 are kept as unknown values.
enum ValueCode : std::uint8_t {
    kNull = 0,
    kFalse = 1,
    kTrue = 2,
    kUint = 3,
    kInt = 4,
    kF64 = 5,
    kString = 6,
    kBytes = 7,
    kCounter = 8,
    kTimestamp = 9,
};

// Memory for what readers walk (map entries, list bodies, list elements, texts' cached
// content), handed out in the order it is asked for from blocks that live as long as the
// document: what is written together sits together, and a reader that goes through objects in
// the order they were made streams through memory instead of jumping between heap blocks.
// Little is given back before the document goes: a small container that grows leaves its old
// room behind, at most as much as it then holds (capacities double); a large one has blocks of
// its own, which go when it moves.
class Arena {
  public:
    void* allocate(std::size_t bytes, std::size_t align) {
        if (bytes + align > kBlock / 4) {
            // Large: a block of its own, and the current block goes on being filled.
            page_block::PageBlock& block = large_.emplace_back(bytes + align, false);
            std::byte* p = block.data();
            p += (0 - reinterpret_cast<std::uintptr_t>(p)) & (align - 1);
            return p;
        }
        std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
        if (bytes + pad > left_) {
            // Once the arena is large, its blocks are huge pages.
            const std::size_t size = blocks_.size() * kBlock >= kHugeAfter ? page_block::kHugePage : kBlock;
            page_block::PageBlock& block = blocks_.emplace_back(new_block(size));
            next_ = block.data();
            left_ = block.size();
            pad = (0 - reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
        }
        std::byte* p = next_ + pad;
        next_ = p + bytes;
        left_ -= bytes + pad;
        return p;
    }
    // Grows the latest allocation, `p` of `bytes`, to `grown` bytes where it is, when nothing
    // was handed out after it and its block has the room.
    bool extend(void* p, std::size_t bytes, std::size_t grown) {
        if (static_cast<std::byte*>(p) + bytes != next_ || grown - bytes > left_) return false;
        next_ += grown - bytes;
        left_ -= grown - bytes;
        return true;
    }

    // Gives back the room of `p`, `bytes` asked with `align`, when it has a block of its own
    // (a large container that moved to larger room); room inside a shared block stays.
    void give_back(void* p, std::size_t bytes, std::size_t align) {
        if (bytes + align <= kBlock / 4) return;
        const auto* at = static_cast<const std::byte*>(p);
        for (std::size_t i = large_.size(); i-- > 0;) {
            if (at >= large_[i].data() && at < large_[i].data() + large_[i].size()) {
                large_[i] = std::move(large_.back());
                large_.pop_back();
                return;
            }
        }
    }

    // Gives back the end of the latest allocation, `p` of `bytes`, keeping `kept` bytes, when
    // nothing was handed out after it.
    bool shrink(void* p, std::size_t bytes, std::size_t kept) {
        if (static_cast<std::byte*>(p) + bytes != next_) return false;
        next_ -= bytes - kept;
        left_ += bytes - kept;
        return true;
    }

    // Gives the untouched end of the block being filled back to the system (once a load is
    // done: the end of its last huge page would otherwise stay resident). Filling it later
    // brings the pages back one at a time.
    void release_spare() {
        if (blocks_.empty() || left_ == 0) return;
        page_block::PageBlock& block = blocks_.back();
        block.release_from(block.size() - left_);
    }

    // Where its huge-page blocks come from while `supply` is set (null: made on the spot).
    void set_supply(page_block::BlockSupply* supply) { supply_ = supply; }

    // The bytes its blocks take.
    std::size_t reserved() const {
        std::size_t n = 0;
        for (const page_block::PageBlock& block : blocks_) n += block.size();
        for (const page_block::PageBlock& block : large_) n += block.size();
        return n;
    }

  private:
    page_block::PageBlock new_block(std::size_t size) {
        if (supply_ && size == page_block::kHugePage) {
            if (page_block::PageBlock made = supply_->take(); made.size() > 0) return made;
        }
        return page_block::PageBlock(size, false);
    }

    static constexpr std::size_t kBlock = 256 * 1024;
    static constexpr std::size_t kHugeAfter = page_block::kHugePage;
    std::vector<page_block::PageBlock> blocks_;
    std::vector<page_block::PageBlock> large_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    page_block::BlockSupply* supply_ = nullptr;
};

// A vector in an Arena (or, without one, on the heap), 16 bytes. Mutators take the arena to
// grow into; the same arena (or none) every time.
template <class T>
class ArenaVector {
  public:
    static_assert(std::is_nothrow_move_constructible_v<T>);

    ArenaVector() = default;
    ArenaVector(const ArenaVector&) = delete;
    ArenaVector& operator=(const ArenaVector&) = delete;
    ~ArenaVector() {
        std::destroy(begin(), end());
        if (heap_) ::operator delete(data_);
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    void reserve(Arena* arena, std::size_t n) {
        if (n > cap_) move_to(arena, n);
    }
    T& emplace_back(Arena* arena) {
        if (size_ == cap_) move_to(arena, cap_ ? std::size_t{cap_} * 2 : 1);
        T* slot = new (data_ + size_) T();
        ++size_;
        return *slot;
    }
    void push_back(Arena* arena, T&& value) { emplace_back(arena) = std::move(value); }
    // Inserts `value` before `pos`; returns where it now is.
    // Removes the element at `pos`.
    void erase(const T* pos) {
        const auto index = static_cast<std::size_t>(pos - data_);
        std::move(data_ + index + 1, data_ + size_, data_ + index);
        std::destroy_at(data_ + size_ - 1);
        --size_;
    }
    // Gives back spare room: on the heap, and in the arena when nothing was handed out after it.
    void shrink_to_fit(Arena* arena) {
        if (cap_ <= size_) return;
        if (heap_) {
            move_to(nullptr, size_);
        } else if (arena && data_ && arena->shrink(data_, std::size_t{cap_} * sizeof(T), std::size_t{size_} * sizeof(T))) {
            cap_ = size_;
        }
    }
    T* insert(Arena* arena, const T* pos, T&& value) {
        const auto index = static_cast<std::size_t>(pos - data_);
        emplace_back(arena);
        std::move_backward(data_ + index, data_ + size_ - 1, data_ + size_);
        data_[index] = std::move(value);
        return data_ + index;
    }

  private:
    void move_to(Arena* arena, std::size_t cap) {
        // A vector that grows right after its last growth (a map getting its keys one after
        // another) stays where it is and leaves no old room behind.
        if (arena && !heap_ && data_ && cap > cap_ &&
            arena->extend(data_, std::size_t{cap_} * sizeof(T), cap * sizeof(T))) {
            cap_ = static_cast<std::uint32_t>(cap);
            return;
        }
        T* fresh = static_cast<T*>(arena ? arena->allocate(cap * sizeof(T), alignof(T))
                                         : ::operator new(cap * sizeof(T)));
        std::uninitialized_move(begin(), end(), fresh);
        std::destroy(begin(), end());
        if (heap_) {
            ::operator delete(data_);
        } else if (arena && data_) {
            arena->give_back(data_, std::size_t{cap_} * sizeof(T), alignof(T));
        }
        data_ = fresh;
        cap_ = static_cast<std::uint32_t>(cap);
        heap_ = arena == nullptr;
    }

    T* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t cap_ : 31 = 0;
    std::uint32_t heap_ : 1 = 0;
};

// One stored op. Deletes are not stored: they only show as successors of what they removed.
struct Op {
    static constexpr std::uint8_t kHidden = 1;   // some successor is not an inc
    static constexpr std::uint8_t kHasSucc = 2;  // successors in Impl::successors
    // An element's insert op: later ops in ListBody::updates.
    static constexpr std::uint8_t kHasUpdates = 4;
    // A make op that carries a value: Impl::make_values.
    static constexpr std::uint8_t kMakeValue = 8;
    // An element's insert op: where the element was inserted. Neither: ListBody::origins.
    static constexpr std::uint8_t kOriginHead = 16;      // at the head of the list
    static constexpr std::uint8_t kOriginPrevious = 32;  // after the element made just before it
    // A copy read from the store: `payload` is the address of the value's `size` bytes, which
    // stay where the store keeps them (a packed element's, or the stored op's inline ones).
    static constexpr std::uint8_t kBytesAt = 64;
    static constexpr std::uint8_t kLong = 0xff;  // `size`: the value is in Impl::long_values

    std::uint64_t counter = 0;
    std::uint32_t actor = 0;
    std::uint8_t code = kNull;  // value type code
    std::uint8_t size = 0;  // strings, bytes and unknown values: byte length when inline, or kLong
    Action action = Action::Set;
    std::uint8_t flags = 0;
    // The value: integers and f64 bits, up to eight bytes inline, a long value's index; for make
    // ops the index of the object made.
    std::uint64_t payload = 0;

    Id id() const { return Id{counter, actor}; }
    bool hidden() const { return flags & kHidden; }
    bool has_succ() const { return flags & kHasSucc; }
    bool visible() const { return action != Action::Del && action != Action::Inc && !hidden(); }
};
static_assert(sizeof(Op) == 24);

struct Successors {
    std::vector<Id> ids;          // ascending op id
    std::int64_t increments = 0;  // sum of the inc successors (counters)
};

// The ops of one map key, ascending by op id, contiguous. Nearly every key has one op; it is
// kept inline, so that reading a map touches its entry array and not one block per key.
using OpList = SmallVector<Op>;
static_assert(sizeof(OpList) == 32);

struct MapEntry {
    std::uint32_t key = 0;     // index into Impl::keys
    std::int32_t winner = -1;  // index into ops of the visible op with the greatest id
    OpList ops;                // every stored op of the key, ascending op id
};

// Whether ops of value type `code` keep their value as bytes (strings, bytes, unknown values).
inline bool bytes_value(std::uint8_t code) {
    return code == kString || code == kBytes || code > kTimestamp;
}

// A copy of a stored op whose inline value bytes are read where the stored op keeps them, so that
// a view of them outlives the copy (until the store changes).
inline Op borrowed(const Op& stored) {
    Op op = stored;
    if (bytes_value(op.code) && op.size != Op::kLong && !(op.flags & Op::kBytesAt)) {
        op.flags |= Op::kBytesAt;
        op.payload = reinterpret_cast<std::uintptr_t>(&stored.payload);
    }
    return op;
}

// The elements of a list or text by index (creation order): each element's insert op, with its
// first value (its flags tell where it was inserted; see ListBody::origin).
//
// Most text is written once, a splice at a time: runs of elements of one actor with consecutive
// counters, each inserted after the one before, single characters, never changed since. Such a
// run is kept packed, as one 24-byte record and the characters' UTF-8 bytes, instead of 24 bytes
// per element. Every other element is a loose Op. An element that gets a successor or a later op
// is unpacked first (unpack), which splits its run around it.
class ElementStore {
  public:
    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Element `i`'s insert op (see borrowed: value bytes stay in the store).
    Op at(std::uint32_t i) const;
    Id id(std::uint32_t i) const;
    std::uint8_t flags(std::uint32_t i) const;
    // Element `i`'s insert op, to change: a packed element is unpacked first. The reference is
    // good until the store next changes.
    Op& unpack(Arena* arena, std::uint32_t i);
    // Adds an element (its flags final but for what later ops set through unpack).
    void push_back(Arena* arena, const Op& op);
    // Room for `n` more elements, as characters of text (`text`) or as loose ops.
    void reserve(Arena* arena, std::size_t n, bool text);
    // Gives back spare room (after a load: the last allocations in the arena go first).
    void shrink_to_fit(Arena* arena);
    // Elements kept packed (for tests and measurements).
    std::size_t packed_count() const;

    // Reads elements one after another: each read that follows the one before costs what a
    // loose op's does, where at() walks a run of longer characters from its start.
    class Reader {
      public:
        explicit Reader(const ElementStore& store) : store_(store) {}
        Op at(std::uint32_t i);

      private:
        const ElementStore& store_;
        std::uint32_t segment_ = UINT32_MAX;  // of the last read, when it was in a run
        std::uint32_t next_ = 0;              // the element after it
        std::uint32_t byte_ = 0;              // and where its bytes start
    };

  private:
    struct Segment {
        std::uint64_t counter = 0;  // run: counter of its first element
        std::uint32_t first = 0;    // index of its first element
        std::uint32_t at = 0;       // run: its first byte in bytes_; loose: its first op in loose_
        std::uint32_t actor = 0;    // run: the actor of its elements
        std::uint16_t count = 0;
        std::uint8_t flags = 0;     // run: its first element's origin flags
        std::uint8_t kind = 0;      // kLoose, kRun or kAsciiRun
    };
    static_assert(sizeof(Segment) == 24);
    static constexpr std::uint8_t kLoose = 0;
    static constexpr std::uint8_t kRun = 1;
    static constexpr std::uint8_t kAsciiRun = 2;  // a run of one-byte characters
    // Runs of longer characters stay short, since reading one of them walks its run's bytes.
    static constexpr std::uint16_t kMaxRun = 64;
    static constexpr std::uint16_t kMaxAsciiRun = 4096;
    static constexpr std::uint16_t kMaxLoose = 65535;

    // The byte length of a UTF-8 sequence by its first byte (0: not a first byte).
    static std::uint32_t sequence_length(std::uint8_t lead) {
        return lead < 0x80 ? 1 : lead >= 0xf8 ? 0 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    }
    static bool packable(const Op& op);
    std::uint32_t find(std::uint32_t i) const;  // the segment holding element i
    std::uint32_t byte_at(const Segment& s, std::uint32_t k) const;  // of the run's k-th element
    Op run_op(const Segment& s, std::uint32_t k) const;

    ArenaVector<Segment> segments_;
    ArenaVector<char> bytes_;
    ArenaVector<Op> loose_;
    std::uint32_t size_ = 0;
};

struct ListBody {
    // Creation order; `order` gives their sequence. A list's elements live in the document's
    // arena; a text's in the text arena.
    ElementStore elements;
    OrderTree order;
    // Later ops on elements (overwrites, increments), ascending op id, by element index; made
    // with the first of them (most lists and texts have none).
    std::unique_ptr<std::vector<std::pair<std::uint32_t, std::vector<Op>>>> updates;
    // Text: room in the arena for the cached content (Object::text), reused while it fits.
    mutable char* text_room = nullptr;
    mutable std::uint32_t text_capacity = 0;
    // Elements inserted after another than the head or the element made just before them: the
    // element they went after. Most elements are not here (see Op::kOriginHead).
    std::unique_ptr<std::unordered_map<std::uint32_t, std::uint32_t>> origins;
    // Element id -> index, built the first time a received change needs it.
    mutable std::unique_ptr<std::unordered_map<Id, std::uint32_t, IdHash>> element_ids;

    // Exact room for the first `n` elements of an empty object: most texts are written once,
    // by one splice, and the usual doubling would leave up to half of it unused.
    void reserve_first_elements(Arena* arena, std::size_t n, bool text) {
        if (elements.empty()) {
            elements.reserve(arena, n, text);
            order.reserve(n);
        }
    }

    static const std::vector<Op>& no_updates() {
        static const std::vector<Op> none;
        return none;
    }
    const std::vector<Op>& updates_of(std::uint32_t element) const {
        if (!(elements.flags(element) & Op::kHasUpdates)) return no_updates();
        auto it = std::lower_bound(updates->begin(), updates->end(), element,
                                   [](const auto& u, std::uint32_t e) { return u.first < e; });
        return it->second;
    }
    // The later ops of `element`, to change (the element is unpacked and marked as having them).
    std::vector<Op>& updates_for(Arena* arena, std::uint32_t element) {
        if (!updates)
            updates = std::make_unique<std::vector<std::pair<std::uint32_t, std::vector<Op>>>>();
        auto it = std::lower_bound(updates->begin(), updates->end(), element,
                                   [](const auto& u, std::uint32_t e) { return u.first < e; });
        if (it == updates->end() || it->first != element)
            it = updates->emplace(it, element, std::vector<Op>{});
        elements.unpack(arena, element).flags |= Op::kHasUpdates;
        return it->second;
    }
    // The element `element` went after; OrderTree::kNone: the head.
    std::uint32_t origin(std::uint32_t element) const {
        const std::uint8_t flags = elements.flags(element);
        if (flags & Op::kOriginHead) return OrderTree::kNone;
        if (flags & Op::kOriginPrevious) return element - 1;
        return origins->at(element);
    }
    // The origin flags of the element about to be added as `element` after `origin`; an origin
    // the flags cannot tell is noted in `origins`.
    std::uint8_t origin_flags(std::uint32_t element, std::uint32_t origin) {
        if (origin == OrderTree::kNone) return Op::kOriginHead;
        if (origin + 1 == element) return Op::kOriginPrevious;
        if (!origins) origins = std::make_unique<std::unordered_map<std::uint32_t, std::uint32_t>>();
        (*origins)[element] = origin;
        return 0;
    }
    // The op whose value an element shows (the visible one with the greatest id: every update has
    // a greater id than the insert op), borrowed; none when it has none.
    std::optional<Op> winner(std::uint32_t element) const {
        const Op insert = elements.at(element);
        if (insert.flags & Op::kHasUpdates) {
            const std::vector<Op>& updates = updates_of(element);
            for (std::size_t i = updates.size(); i-- > 0;) {
                if (updates[i].visible()) return borrowed(updates[i]);
            }
        }
        if (insert.visible()) return insert;
        return std::nullopt;
    }
    bool has_winner(std::uint32_t element) const { return winner(element).has_value(); }
    // An element's ops, borrowed: 0 the insert op, k the k-th update.
    Op op_at(std::uint32_t element, std::uint32_t k) const {
        return k == 0 ? elements.at(element) : borrowed(updates_of(element)[k - 1]);
    }

    // The body every list and text has until its first element (many never get one: a message's
    // empty lists): shared, only ever read (Impl::writable_list gives an object a body of its
    // own first).
    static ListBody* none() {
        static ListBody empty;
        return &empty;
    }
};

// One object's header: 64 bytes, one cache line, with what a reader needs first (the type, the
// visible count, a text's cached content) before it has to go further.
struct alignas(64) Object {
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() {
        if (list && list != ListBody::none()) list->~ListBody();
    }

    std::uint64_t counter = 0;  // the object's id; kRootId for the root
    std::uint32_t actor = 0;
    ObjType type = ObjType::Map;
    // Visible keys (maps and tables) or elements (lists and text).
    std::uint32_t visible = 0;
    // Text: the content (Impl::text_of), cached in list->text_room; null while not built.
    mutable std::uint32_t text_size = 0;
    mutable const char* text = nullptr;
    // Map and table: entries ascending by key bytes, deleted keys included; in the arena.
    ArenaVector<MapEntry> entries;
    // List and text: the body, in the arena; ListBody::none() while it has no elements.
    ListBody* list = nullptr;
    // The object that holds this one (the root: itself), and the stamp of the latest change to
    // this object or anything inside it (Impl::touch).
    std::uint32_t parent = 0;
    std::uint32_t changed = 0;

    Id id() const { return Id{counter, actor}; }
    void set_id(Id id) {
        counter = id.counter;
        actor = id.actor;
    }
    bool is_map() const { return type == ObjType::Map || type == ObjType::Table; }
};
static_assert(sizeof(Object) == 64);

// The objects by index, in blocks that never move (references stay valid while objects are
// added), each aligned so that an object's header is one cache line. While a supply is set
// (a long document being loaded), the blocks are carved from the supply's huge pages.
class ObjectTable {
  public:
    ObjectTable() = default;
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;
    ~ObjectTable() {
        for (std::size_t i = 0; i < size_; ++i) (*this)[i].~Object();
        for (Object* block : heap_blocks_)
            ::operator delete (block, std::align_val_t{alignof(Object)});
    }

    Object& operator[](std::size_t i) { return blocks_[i >> kShift][i & kMask]; }
    const Object& operator[](std::size_t i) const { return blocks_[i >> kShift][i & kMask]; }
    std::size_t size() const { return size_; }
    Object& emplace_back() {
        if ((size_ & kMask) == 0) blocks_.push_back(new_block());
        Object* made = new (&blocks_[size_ >> kShift][size_ & kMask]) Object();
        ++size_;
        return *made;
    }
    void set_supply(page_block::BlockSupply* supply) { supply_ = supply; }
    // Gives the untouched end of the huge page being carved back to the system (see
    // Arena::release_spare).
    void release_spare() {
        if (!rooms_.empty()) rooms_.back().release_from(rooms_.back().size() - room_left_);
    }

  private:
    static constexpr std::size_t kShift = 8;
    static constexpr std::size_t kBlock = std::size_t{1} << kShift;
    static constexpr std::size_t kMask = kBlock - 1;
    static constexpr std::size_t kBlockBytes = kBlock * sizeof(Object);
    static_assert(page_block::kHugePage % kBlockBytes == 0);

    Object* new_block() {
        if (room_left_ == 0 && supply_) {
            if (page_block::PageBlock made = supply_->take(); made.size() > 0) {
                rooms_.push_back(std::move(made));
                room_left_ = rooms_.back().size();
            }
        }
        if (room_left_ > 0) {
            std::byte* at = rooms_.back().data() + (rooms_.back().size() - room_left_);
            room_left_ -= kBlockBytes;
            return reinterpret_cast<Object*>(at);
        }
        Object* block =
            static_cast<Object*>(::operator new (kBlockBytes, std::align_val_t{alignof(Object)}));
        heap_blocks_.push_back(block);
        return block;
    }

    std::vector<Object*> blocks_;
    std::size_t size_ = 0;
    std::vector<Object*> heap_blocks_;  // the blocks not carved from rooms_
    std::vector<page_block::PageBlock> rooms_;
    std::size_t room_left_ = 0;  // bytes of rooms_.back() not carved yet
    page_block::BlockSupply* supply_ = nullptr;
};

// Strings, bytes and unknown values of more than eight bytes, each after its length, packed
// in blocks that never move, in the order they were stored (so that reading values in the
// order they were written streams through memory). A long op's payload is the address of its
// value's bytes.
class LongValues {
  public:
    std::uint64_t add(std::string_view value) {
        const std::size_t need = sizeof(std::uint64_t) + value.size();
        if (need > left_) {
            const std::size_t size = std::max(need, kBlock);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            next_ = blocks_.back().get();
            left_ = size;
        }
        const std::uint64_t length = value.size();
        std::memcpy(next_, &length, sizeof length);
        char* bytes = next_ + sizeof length;
        if (!value.empty()) std::memcpy(bytes, value.data(), value.size());
        // Keep each length 8-byte aligned.
        const std::size_t used = std::min(left_, (need + 7) & ~std::size_t{7});
        next_ += used;
        left_ -= used;
        return reinterpret_cast<std::uintptr_t>(bytes);
    }
    static std::string_view at(std::uint64_t payload) {
        const char* bytes = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(payload));
        std::uint64_t length;
        std::memcpy(&length, bytes - sizeof length, sizeof length);
        return std::string_view(bytes, length);
    }

  private:
    static constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

// An op ready to apply, every reference resolved to the document's own structures.
struct ResolvedOp {
    std::uint32_t obj = 0;
    const std::string* key = nullptr;       // map ops
    std::uint32_t elem = OrderTree::kNone;  // list ops: the element; for inserts the one to go
                                            // after (kNone: the head)
    bool insert = false;
    Action action = Action::Set;
    const Scalar* value = nullptr;
    std::vector<Id> pred;
};

struct ActorState {
    std::uint64_t seq = 0;     // seq of the actor's last applied change
    std::uint64_t max_op = 0;  // largest op counter of its applied changes
};

// The log rows of a change's deps: one inline (most changes have one dep), more on the heap.
using DepRows = SmallVector<std::uint32_t>;
static_assert(sizeof(DepRows) == 16);

// A change in the log: its metadata only. Its ops live in the op store.
struct LoggedChange {
    ChangeHash hash{};
    DepRows deps;  // log rows of its deps, in the order of their hashes
    std::uint32_t actor = 0;
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;  // counter of its first op; max op + 1 when it has none
    std::uint64_t max_op = 0;
    std::int64_t time = 0;

    // Its message and its extra bytes, which few changes have: kept apart, so that the many
    // without them cost one pointer.
    const std::optional<std::string>& message() const {
        static const std::optional<std::string> none;
        return notes ? notes->message : none;
    }
    const Bytes& extra() const {
        static const Bytes none;
        return notes ? notes->extra : none;
    }
    void set_notes(const std::optional<std::string>& message, const Bytes& extra) {
        notes = message || !extra.empty() ? std::make_unique<const Notes>(Notes{message, extra})
                                          : nullptr;
    }

  private:
    struct Notes {
        std::optional<std::string> message;
        Bytes extra;
    };
    std::unique_ptr<const Notes> notes;
};

// The check of a loaded document's history on a thread of its own: each change of the document
// chunk rebuilt from the chunk's columns (those the load inflated, the others copied), hashed,
// and the hashes checked against the stored heads. Stopped and waited for when it goes.
struct HistoryRow {
    ChangeHash hash{};
    std::uint64_t start_op = 0;
};
struct HistoryCheckResult {
    std::vector<HistoryRow> rows;  // each change's, in stored order
    std::unordered_map<ChangeHash, std::size_t, ChangeHashHash> index;  // hash -> row
    // Changes whose deps were not stored in the order of their hashes: the rows of their deps so.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> deps_by_hash;
};
class HistoryJob {
  public:
    // `sections`: as decoded from `contents` for the load. The check starts when it is first
    // asked about (done or take), so that it does not compete with what follows the load (a
    // window's first frame); a process that cannot start a thread then makes it on the spot.
    HistoryJob(DocumentSections sections, std::span<const std::uint8_t> contents);
    HistoryJob(const HistoryJob&) = delete;
    HistoryJob& operator=(const HistoryJob&) = delete;
    ~HistoryJob();
    bool done();
    // What the check made; waits for it.
    Result<HistoryCheckResult> take();

  private:
    struct State {
        std::atomic<bool> stop{false};
        std::mutex mutex;
        bool done = false;
        HistoryCheckResult result;
        std::string problem;  // empty: the check passed
    };
    struct Work {
        DocumentSections sections;
        std::shared_ptr<Bytes> copy;  // what `sections` points into
        void run(State& state);
    };
    void start();

    std::shared_ptr<State> state_;
    std::unique_ptr<Work> work_;  // until started
    std::thread thread_;
};

}  // namespace automerge_doc::detail

namespace automerge_doc {

struct Document::Impl {
    using Id = detail::Id;

    // Actors: stable indices in memory, ranked by bytes for op id order.
    std::vector<Bytes> actors;
    std::vector<std::uint32_t> rank;
    std::map<Bytes, std::uint32_t, detail::BytesLess> actor_lookup;
    std::vector<detail::ActorState> actor_state;
    std::uint32_t local = 0;
    std::function<std::int64_t()> clock;
    ChangeSigner signer;            // Document::set_change_signer
    Bytes signer_id;
    ReceivedCheck received_check;   // Document::set_received_check
    ReceivedSettle received_settle;
    ReceivedCheck load_check;       // LoadOptions::check_change, for the load only

    // Map keys, interned: entries name them by index. A deque, so the views stay valid.
    std::deque<std::string> key_store;
    std::vector<std::string_view> keys;
    std::unordered_map<std::string_view, std::uint32_t> key_index;

    // Objects: [0] is the root. The arena holds their entries and bodies; it goes after them.
    mutable detail::Arena arena;  // mutable: texts' cached content goes there too
    // Texts' elements, which are read through their cached content: apart from what readers
    // walk, and packed (a text loaded or typed in one go grows where it is).
    detail::Arena text_arena;
    detail::ObjectTable objects;
    detail::IdIndex object_index;
    std::uint64_t max_op = 0;  // largest op counter in the document, pending ops included

    // Change stamps (Document::revision, Document::changed_at): `instance` tells documents
    // apart; `revision` moves on with the first op applied after it was last looked at, so an
    // unchanged revision means that no op was applied in between.
    std::uint64_t instance;
    std::uint64_t revision = 0;
    mutable bool revision_seen = false;

    // Side tables of the op store.
    std::unordered_map<Id, detail::Successors, detail::IdHash> successors;
    detail::LongValues long_values;  // strings, bytes and unknown values of more than 8 bytes
    // The values of make ops that carry one (the format allows it; it only matters for hashes).
    std::unordered_map<Id, Scalar, detail::IdHash> make_values;

    // The open transaction.
    std::vector<ChangeOp> pending;
    std::uint64_t pending_start = 0;

    // History, in application order.
    detail::BlockVector<detail::LoggedChange> log;
    std::unordered_map<ChangeHash, std::size_t, detail::ChangeHashHash> change_index;
    std::vector<ChangeHash> heads;  // ascending
    struct Queued {
        ChangeHash hash;
        Change change;
        Bytes contents{};  // the change chunk's contents, when the caller had them
    };
    // Received changes waiting for their deps: how many are still missing, and the order they
    // came in (changes that become ready together are applied in that order).
    struct Waiting {
        Change change;
        std::size_t missing = 0;
        std::uint64_t order = 0;
        Bytes contents{};
    };
    std::unordered_map<ChangeHash, Waiting, detail::ChangeHashHash> waiting;
    // A dep not applied yet -> the waiting changes that need it.
    std::unordered_map<ChangeHash, std::vector<ChangeHash>, detail::ChangeHashHash> needed_by;
    std::uint64_t arrivals = 0;
    // Waiting changes whose deps are all there, left when a call stopped at a refused change.
    std::vector<ChangeHash> stalled;
    std::size_t saved = 0;  // log entries that save() or save_incremental() has written
    // Everything in the log counts as saved from now on.
    void mark_saved();
    mutable std::vector<std::size_t> save_room;  // the op column sizes of the last save
    // Object indices in op id order (the root first), as saves write them: the first
    // `sorted_objects.size()` objects; later ones are merged in by the next save.
    mutable std::vector<std::uint32_t> sorted_objects;
    // The chunk contents of changes committed or received since the document was made or
    // loaded, by log row, so that replication sends recent changes and save_incremental writes
    // them without rebuilding them from the op store (document_sync.cpp). Those not saved yet
    // are kept up to kKeptChunkBytes in all; of those saved, only the newest kKeptSavedChunkBytes,
    // enough for the peers that follow along: a copy that receives or sends for hours holds no
    // more than a fresh load of its store beyond that (the oldest go first).
    static constexpr std::size_t kKeptChunkBytes = std::size_t{32} << 20;
    static constexpr std::size_t kKeptSavedChunkBytes = std::size_t{256} << 10;
    mutable std::map<std::uint32_t, Bytes> kept_chunks;
    mutable std::size_t kept_chunk_bytes = 0;
    mutable std::size_t kept_saved_bytes = 0;  // of kept_chunk_bytes, those of rows below `saved`
    // Lets the oldest kept chunks go while past either bound.
    void trim_kept_chunks() const;
    // The log as a graph (rows by actor, clocks), built on first use (document_sync.cpp).
    mutable std::shared_ptr<detail::SyncHistory> sync_history;

    explicit Impl(Bytes actor, std::function<std::int64_t()> clock_seconds);

    // Actors and ids
    std::uint32_t intern_actor(const Bytes& actor);
    std::optional<std::uint32_t> find_actor(std::span<const std::uint8_t> actor) const;
    bool less(Id a, Id b) const {
        return a.counter != b.counter ? a.counter < b.counter : rank[a.actor] < rank[b.actor];
    }
    OpId to_public(Id id) const { return OpId{id.counter, actors[id.actor]}; }
    std::optional<Id> to_internal(const OpId& id) const;
    std::optional<std::uint32_t> find_object(const ObjId& obj) const;
    std::uint32_t intern_key(std::string_view key);
    // The body of a list or text, to change: its own, made now when it had none.
    detail::ListBody& writable_list(detail::Object& obj) {
        if (obj.list == detail::ListBody::none())
            obj.list = new (arena.allocate(sizeof(detail::ListBody), alignof(detail::ListBody))) detail::ListBody();
        return *obj.list;
    }
    // Where a sequence object's elements go: a text's in the text arena, a list's in the arena.
    detail::Arena* elements_arena(const detail::Object& obj) {
        return obj.type == ObjType::Text ? &text_arena : &arena;
    }

    // Values
    void store_value(detail::Op& op, const Scalar& value);
    void store_raw_value(detail::Op& op, const codec::RawScalar& value);
    // The bytes of a string, bytes or unknown value: in the op when they fit, else a long value.
    void store_value_bytes(detail::Op& op, std::string_view bytes);
    // An inline or long value's bytes (strings, bytes, unknown values).
    std::string_view value_bytes(const detail::Op& op) const {
        if (op.size == detail::Op::kLong) return detail::LongValues::at(op.payload);
        if (op.flags & detail::Op::kBytesAt)
            return std::string_view(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(op.payload)), op.size);
        return std::string_view(reinterpret_cast<const char*>(&op.payload), op.size);
    }
    Scalar scalar_of(const detail::Op& op) const;  // the stored value, increments not applied
    // The value an op carries as its change wrote it: set and inc values, a make op's value.
    Scalar carried_value(const detail::Op& op) const;
    // Stores a make op's value when it is not null.
    void note_make_value(detail::Op& op, const Scalar& value) {
        if (std::holds_alternative<Null>(value)) return;
        op.flags |= detail::Op::kMakeValue;
        make_values.emplace(op.id(), value);
    }
    const detail::Successors* successors_of(const detail::Op& op) const {
        if (!op.has_succ()) return nullptr;
        return &successors.find(op.id())->second;
    }

    // Reads
    const detail::MapEntry* find_entry(const detail::Object& obj, std::string_view key) const;
    Value value_of(const detail::Op& op) const;
    // A text object's content, cached until the object changes.
    std::string_view text_of(const detail::Object& obj) const {
        if (!obj.text) build_text(obj);
        return std::string_view(obj.text, obj.text_size);
    }
    void build_text(const detail::Object& obj) const;
    std::optional<std::uint32_t> find_element(std::uint32_t obj_index, Id elem) const;

    // Applying one op (local or received; already checked)
    void apply(const detail::ResolvedOp& op, Id id);
    void add_successor(detail::Op& target, Id succ, Action action, const Scalar& value);
    void insert_element(const detail::ResolvedOp& op, Id id, std::uint32_t made);
    std::uint32_t create_object(Id id, ObjType type, std::uint32_t parent);
    // Stamps `obj` and the objects that hold it as changed now.
    void touch(std::uint32_t obj);

    // Local writes: `op` is the change form of `resolved`, whose pointers point into it.
    Id local_op(const detail::ResolvedOp& resolved, ChangeOp&& op);
    std::optional<ChangeHash> commit(std::optional<std::string> message);
    // Logs a change; `contents`, its encoded chunk contents when known, is kept for replication.
    void record(const ChangeHash& hash, const Change& change, Bytes contents = {});
    void keep_chunk(std::uint32_t row, Bytes contents) const;

    // Received changes
    bool deps_ready(const Change& change) const;
    Result<void> check_change(const Change& change) const;
    void apply_change(const ChangeHash& hash, const Change& change, Bytes contents = {});
    // Applies received changes in causal order; see Document::apply_changes. Each change is
    // applied as soon as its deps are: only changes that wait for deps are kept.
    Result<void> receive(std::vector<Queued> batch);
    Result<void> receive(Queued change);
    // Whether the hashes a received change needs are known: its deps, and those of the changes
    // it could repeat (its author's up to its seq).
    bool history_known_for(const Change& change) const;
    // Forgets the waiting change `hash` (and what it waits for); returns it.
    Change drop_waiting(const ChangeHash& hash);
    // The waiting change that came first; none when nothing waits.
    std::optional<ChangeHash> first_waiting() const;

    // History (history.cpp). The changes of log rows `from` and later, rebuilt from the op store,
    // handed to `emit` in log order. Fails when the store and the log do not fit together (an op
    // that belongs to no change, a change with a gap in its ops): possible only after a load.
    Result<void> rebuild(
        std::size_t from,
        const std::function<Result<void>(std::size_t row, Change&& change)>& emit) const;
    // Loads a document chunk into this document, which must be empty (load_document.cpp).
    // `rows_left`: how many op rows and successors may still be read; decreased by what is read.
    // With `defer_check`, the changes are not rebuilt: the stored heads are taken as they are
    // (see history_job); it reads false when that could not be done and the check was made.
    Result<void> load_document(const DocumentSections& doc, std::size_t& rows_left, bool& defer_check);
    // The stored heads as the heads of the loaded change rows; false when the rows of several
    // heads are not known (no heads index).
    Result<bool> adopt_stored_heads(const DocumentSections& doc);
    // Rebuilds the loaded changes from the store, hashes them and checks the stored heads.
    Result<void> check_history_now(const DocumentSections& doc);

    // A document loaded with its history check deferred: the first `loaded_rows` log rows came
    // from its document chunk, and only the hashes of the heads among them are known until the
    // check ends. ensure_history waits for it and takes every hash and start op; whatever needs
    // the history of the loaded rows calls it first. A failed check leaves history_problem set.
    std::unique_ptr<detail::HistoryJob> history_job;
    std::size_t loaded_rows = 0;
    std::optional<std::string> history_problem;
    Result<void> ensure_history();

    // The whole document as one document chunk (save_document.cpp).
    Bytes encode_document(unsigned threads) const;

    // Works out each logged change's start op from its ops in the store, for a loaded document,
    // whose change rows give only max ops.
    Result<void> derive_start_ops();
};

}  // namespace automerge_doc
