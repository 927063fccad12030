#include "page_block/page_block.h"

#include "page_block/block_supply.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using page_block::kHugePage;
using page_block::PageBlock;

// Releasing the end of a block keeps what lies before it, reads as zeros after it, and leaves
// the whole block usable; a block from the heap is left as it is.
TEST(PageBlockTest, ReleaseFromKeepsTheStartAndZeroesTheEnd) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    struct Case {
        std::size_t size;
        std::size_t offset;
        std::size_t kept;  // bytes that must keep their contents
        bool zeroed_end;   // the bytes after `kept` read as zeros
    };
    const Case cases[] = {
        {kHugePage, 0, 0, true},
        {kHugePage, 1, page, true},  // a page partly used is kept whole
        {kHugePage, page, page, true},
        {kHugePage, kHugePage - 1, kHugePage, false},  // nothing whole to give back
        {2 * kHugePage, kHugePage + 100, kHugePage + page, true},
        {kHugePage, kHugePage, kHugePage, false},
        {kHugePage - 64, 0, kHugePage - 64, false},  // from the heap: nothing released
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " offset " << c.offset);
        PageBlock block(c.size, false);
        std::memset(block.data(), 0x5a, block.size());
        block.release_from(c.offset);
        ASSERT_EQ(block.size(), c.size);
        for (std::size_t i = 0; i < c.size; i += 512) {
            const auto expected = static_cast<std::byte>(i < c.kept || !c.zeroed_end ? 0x5a : 0);
            ASSERT_EQ(block.data()[i], expected) << "byte " << i;
        }
        // Still the block's own memory: written and read again.
        std::memset(block.data(), 0x33, block.size());
        EXPECT_EQ(block.data()[c.size - 1], std::byte{0x33});
    }
}

// Blocks made ahead: each a whole huge page of zeros, the caller's to write; more are made as
// they are taken, and those left untaken go with the supply.
TEST(BlockSupplyTest, HandsOutZeroedBlocksAndKeepsMakingThem) {
    page_block::BlockSupply supply(2);
    std::vector<PageBlock> taken;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         taken.size() < 5 && std::chrono::steady_clock::now() < deadline;) {
        PageBlock block = supply.take();
        if (block.size() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ASSERT_EQ(block.size(), kHugePage);
        for (std::size_t i = 0; i < block.size(); i += 4096)
            ASSERT_EQ(block.data()[i], std::byte{0});
        std::memset(block.data(), 0x5a, block.size());
        taken.push_back(std::move(block));
    }
    ASSERT_EQ(taken.size(), 5u);
    EXPECT_EQ(taken[0].data()[kHugePage - 1], std::byte{0x5a});
}

}  // namespace
