#include "page_block/page_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace page_block {

namespace {

// A mapping of `bytes` (a multiple of kHugePage) at a kHugePage boundary: a larger one is made
// and its ends given back. Null when the system has no room.
std::byte* map_aligned(std::size_t bytes) {
    const std::size_t asked = bytes + kHugePage;
    void* raw = mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* start = static_cast<std::byte*>(raw);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = (kHugePage - (address & (kHugePage - 1))) & (kHugePage - 1);
    if (head > 0) munmap(start, head);
    const std::size_t tail = asked - head - bytes;
    if (tail > 0) munmap(start + head + bytes, tail);
#ifdef MADV_HUGEPAGE
    // Only advice: without transparent huge pages the mapping works as any other.
    (void)madvise(start + head, bytes, MADV_HUGEPAGE);
#endif
    return start + head;
}

}  // namespace

PageBlock::PageBlock(std::size_t bytes, bool zeroed) : size_(bytes) {
    if (bytes == 0) return;
    if (bytes % kHugePage == 0) {
        data_ = map_aligned(bytes);  // fresh mappings read as zeros
        if (data_ == nullptr) throw std::bad_alloc();
        mapped_ = true;
        return;
    }
    data_ = static_cast<std::byte*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes));
    if (data_ == nullptr) throw std::bad_alloc();
}

void PageBlock::release_from(std::size_t offset) noexcept {
    if (!mapped_ || offset >= size_) return;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t from = (offset + page - 1) / page * page;
    if (from >= size_) return;
#ifdef MADV_NOHUGEPAGE
    // Not gathered into a huge page again behind the arena's back (khugepaged).
    (void)madvise(data_ + from, size_ - from, MADV_NOHUGEPAGE);
#endif
    (void)madvise(data_ + from, size_ - from, MADV_DONTNEED);
}

void PageBlock::release() noexcept {
    if (data_ == nullptr) return;
    if (mapped_) {
        munmap(data_, size_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

}  // namespace page_block
