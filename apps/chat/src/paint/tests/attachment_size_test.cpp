/*
 * Checks attachment_thumbnail_size and attachment_block_height together against one table of
 * images, videos and files at different column widths and scales. Each row carries its own name,
 * so any failing expectation reports which case broke.
 */
#include <gtest/gtest.h>

#include <vector>

#include "paint/attachment_size.h"

namespace chat {
namespace {

TEST(PaintAttachmentSize, CardsAndBlocks) {
    struct Case {
        const char* what;
        Attachment attachment;
        double max_width, scale;
        // In this table, block is the thumbnail height plus 24 times scale for images and videos
        // (190 + 24 = 214, or 50 + 48 = 98 at scale 2) and plus 12 times scale for files (72.5 +
        // 15 = 87.5).
        double width, height, block;
    };
    const std::vector<Case> cases = {
        {"wide image", ImageAttachment{"a.png", "", 2000, 1000}, 600, 1, 380, 190, 214},
        {"tall image", ImageAttachment{"a.png", "", 1000, 2000}, 600, 1, 105, 210, 234},
        {"image without size", ImageAttachment{"a.png", "", 0, 0}, 600, 1, 210, 210, 234},
        {"image in a narrow column", ImageAttachment{"a.png", "", 400, 100}, 200, 2, 200, 50, 98},
        {"image with one side", ImageAttachment{"a.png", "", 0, 1}, 600, 1, 210, 210, 234},
        {"video with size", VideoAttachment{"v.mp4", "", 1920, 1080, 9}, 600, 1, 373.3333333333333,
         210, 234},
        {"video without size, narrow", VideoAttachment{"v.mp4", "", 0, 0, 9}, 300, 1, 300, 168.75,
         192.75},
        {"video without size, wide", VideoAttachment{"v.mp4", "", 0, 0, 9}, 600, 1, 210.0 * 16 / 9,
         210, 234},
        {"video with one side", VideoAttachment{"v.mp4", "", 640, 0, 9}, 320, 1.5, 320, 180, 216},
        {"file", FileAttachment{"f.zip", "", 5}, 600, 1.25, 360, 72.5, 87.5},
        {"file in a narrow column", FileAttachment{"f.zip", "", 5}, 200, 1, 200, 58, 70},
    };
    for (const Case& c : cases) {
        const welm_ui::Size size = attachment_thumbnail_size(c.attachment, c.max_width, c.scale);
        EXPECT_DOUBLE_EQ(size.width, c.width) << c.what;
        EXPECT_DOUBLE_EQ(size.height, c.height) << c.what;
        // Both functions get the same attachment, width and scale, so each row's block is checked
        // against that same row's thumbnail height.
        EXPECT_DOUBLE_EQ(attachment_block_height(c.attachment, c.max_width, c.scale), c.block)
            << c.what;
    }
}

}  // namespace
}  // namespace chat
