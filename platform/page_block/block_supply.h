// Huge-page blocks made ahead of need on a thread of their own, their pages faulted in there:
// for a structure that is filled faster than the system clears pages for it (a long document
// being loaded), so that the filling does not stop at each new page.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "page_block/page_block.h"

namespace page_block {

class BlockSupply {
  public:
    // Keeps up to `ahead` blocks ready. Without a thread to spare it makes none.
    explicit BlockSupply(std::size_t ahead);
    BlockSupply(const BlockSupply&) = delete;
    BlockSupply& operator=(const BlockSupply&) = delete;
    // Stops the thread (after the block it is making); the blocks not taken are given back.
    ~BlockSupply();

    // A block of kHugePage bytes, all zeros, its pages in; an empty block when none is ready
    // (the caller makes its own rather than wait).
    PageBlock take();

  private:
    void run();

    std::size_t ahead_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PageBlock> ready_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace page_block
