// A vector for the op store's many small lists that nearly always hold one value (a map key's
// ops, a change's deps): the one value is kept inline, so that reading it touches the list's
// owner and not a heap block of its own; from two values on they are all on the heap.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

namespace automerge_doc::detail {

// Values of a trivially copyable T, at most 2^32 - 1 of them. It takes the larger of a T and a
// pointer, and eight bytes more. Capacities double as it grows; a copy has exactly the room
// its values need.
template <class T>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    SmallVector() : one_() {}
    SmallVector(const SmallVector& o) : one_() { assign(o.values()); }
    SmallVector(SmallVector&& o) noexcept : one_(), size_(o.size_), cap_(o.cap_) {
        if (o.cap_ > 1) {
            heap_ = o.heap_;
        } else {
            one_ = o.one_;
        }
        o.size_ = 0;
        o.cap_ = 1;
    }
    SmallVector& operator=(const SmallVector& o) {
        if (this != &o) assign(o.values());
        return *this;
    }
    SmallVector& operator=(SmallVector&& o) noexcept {
        if (this != &o) {
            release();
            new (this) SmallVector(std::move(o));
        }
        return *this;
    }
    ~SmallVector() { release(); }

    T* begin() { return cap_ > 1 ? heap_ : &one_; }
    T* end() { return begin() + size_; }
    const T* begin() const { return cap_ > 1 ? heap_ : &one_; }
    const T* end() const { return begin() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return begin()[i]; }
    const T& operator[](std::size_t i) const { return begin()[i]; }
    T& back() { return begin()[size_ - 1]; }
    const T& back() const { return begin()[size_ - 1]; }

    void push_back(const T& value) { insert(end(), value); }
    // Inserts `value` before `pos`.
    void insert(const T* pos, const T& value) {
        const auto index = static_cast<std::uint32_t>(pos - begin());
        const T copy = value;  // `value` may be one of ours, and growing frees them
        if (size_ == cap_) grow();
        T* data = begin();
        std::memmove(static_cast<void*>(data + index + 1), data + index,
                     (size_ - index) * sizeof(T));
        data[index] = copy;
        ++size_;
    }
    // Replaces the values with `values` (none of them ours).
    void assign(std::span<const T> values) {
        release();
        size_ = static_cast<std::uint32_t>(values.size());
        if (size_ > 1) {
            heap_ = static_cast<T*>(::operator new(values.size() * sizeof(T)));
            std::memcpy(static_cast<void*>(heap_), values.data(), values.size() * sizeof(T));
            cap_ = size_;
        } else {
            one_ = size_ ? values[0] : T{};
        }
    }

  private:
    std::span<const T> values() const { return {begin(), size_}; }
    void grow() {
        const std::uint32_t cap = cap_ * 2;
        T* heap = static_cast<T*>(::operator new (std::size_t{cap} * sizeof(T)));
        std::memcpy(static_cast<void*>(heap), begin(), size_ * sizeof(T));
        release();
        heap_ = heap;
        cap_ = cap;
    }
    void release() {
        if (cap_ > 1) ::operator delete(heap_);
        cap_ = 1;
    }

    union {
        T one_;    // the only value, while there is room for one
        T* heap_;  // all values, once there are two or more
    };
    std::uint32_t size_ = 0;
    std::uint32_t cap_ = 1;  // 1: inline
};

}  // namespace automerge_doc::detail
