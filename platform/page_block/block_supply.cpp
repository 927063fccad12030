#include "page_block/block_supply.h"

#include <unistd.h>

#include <new>
#include <system_error>

namespace page_block {

BlockSupply::BlockSupply(std::size_t ahead) : ahead_(ahead) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: take() finds nothing ready, and callers make their own blocks.
    }
}

BlockSupply::~BlockSupply() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

PageBlock BlockSupply::take() {
    std::lock_guard lock(mutex_);
    if (ready_.empty()) return {};
    PageBlock block = std::move(ready_.front());
    ready_.pop_front();
    wake_.notify_one();
    return block;
}

void BlockSupply::run() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || ready_.size() < ahead_; });
        if (stop_) return;
        lock.unlock();
        PageBlock block;
        try {
            block = PageBlock(kHugePage, false);
        } catch (const std::bad_alloc&) {
            return;  // no memory to spare: callers make their own blocks
        }
        // One write a page faults the block in (a huge page at once where the system gives
        // one). The block is nobody else's yet, so writing its zeros again changes nothing.
        auto* bytes = reinterpret_cast<volatile unsigned char*>(block.data());
        for (std::size_t i = 0; i < block.size(); i += page) bytes[i] = 0;
        lock.lock();
        ready_.push_back(std::move(block));
    }
}

}  // namespace page_block
