// Room for large structures that are written soon after they are made (a document's bulk, a
// frame's pixels). Small blocks come from the heap; a block of a whole number of 2 MiB is a
// mapping of its own, aligned to 2 MiB and offered to the kernel for huge pages, so that it is
// faulted in a huge page at a time rather than 4 KiB at a time (on a virtual machine each fault
// is dear).
#pragma once

#include <cstddef>
#include <memory>

namespace page_block {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

class PageBlock {
  public:
    PageBlock() = default;
    // `bytes` of room, zeroed when `zeroed`; a mapping when `bytes` is a multiple of kHugePage.
    // Throws std::bad_alloc when there is no memory, as new does.
    PageBlock(std::size_t bytes, bool zeroed);
    PageBlock(PageBlock&& other) noexcept : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
        other.data_ = nullptr;
        other.size_ = 0;
        other.mapped_ = false;
    }
    PageBlock& operator=(PageBlock&& other) noexcept {
        if (this != &other) {
            release();
            data_ = other.data_;
            size_ = other.size_;
            mapped_ = other.mapped_;
            other.data_ = nullptr;
            other.size_ = 0;
            other.mapped_ = false;
        }
        return *this;
    }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    ~PageBlock() { release(); }

    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Gives the pages of a mapped block from `offset` on (rounded up to a page) back to the
    // system, for a block whose end is not used yet: a huge page is otherwise resident whole.
    // The block stays the same size: those pages read as zeros when next touched, and come back
    // as ordinary pages. Does nothing for a block from the heap.
    void release_from(std::size_t offset) noexcept;

  private:
    void release() noexcept;

    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

}  // namespace page_block
