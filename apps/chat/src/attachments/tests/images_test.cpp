/*
 * Tests the image URLs, canvas blending, rounded-rectangle coverage, the two demo pictures and the
 * blob-backed image source. Demo bytes are decoded to RGBA with libpng's simplified API so that
 * single pixels can be compared. BlobImages installs a fresh FsBlobStore as the global store
 * before each test and clears it afterwards.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "attachments/demo_images.h"
#include "attachments/images.h"
#include "ostra/blobstore.h"

namespace chat {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Px = std::array<std::uint8_t, 4>;

struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes rgba;
    Px at(std::uint32_t x, std::uint32_t y) const {
        // std::size_t{y} widens the value before multiplying, so row times width cannot overflow
        // 32 bits. Each RGBA pixel takes four bytes.
        const std::size_t i = (std::size_t{y} * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

std::optional<Decoded> decode_png(const Bytes& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // PNG_FORMAT_RGBA asks libpng to convert whatever the file holds to 8-bit RGBA, and
    // PNG_IMAGE_SIZE sizes the buffer for that format.
    image.format = PNG_FORMAT_RGBA;
    Decoded out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
    // A row stride of 0 means the rows are packed one after another. On failure the image's
    // resources are released before returning none.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

TEST(AttachmentImageUrl, KeepsDemoSourcesAndPrefixesBlobIds) {
    const std::string id(64, 'a');
    EXPECT_EQ(attachment_image_url("welm-demo://call-grid"), "welm-demo://call-grid");
    EXPECT_EQ(attachment_image_url("welm-demo://anything"), "welm-demo://anything");
    EXPECT_EQ(attachment_image_url(id), "welm-blob://" + id);
    // The id is not checked: an empty id and an existing blob URL both get the prefix.
    EXPECT_EQ(attachment_image_url(""), "welm-blob://");
    EXPECT_EQ(attachment_image_url("welm-blob://x"), "welm-blob://welm-blob://x");
}

TEST(Canvas, BlendMixesTruncatesAndIgnoresWhatLiesOutside) {
    Canvas c(2, 2);
    // 255 * 0.5 = 127.5, 101 * 0.5 = 50.5 and 3 * 0.5 = 1.5 become 127, 50 and 1, and alpha
    // becomes 255.
    c.blend(0, 0, Rgb{255, 101, 3}, 0.5);  // onto zero: halves, truncated
    EXPECT_EQ(c.pixel(0, 0), (Px{127, 50, 1, 255}));
    // Full coverage replaces the colour entirely, so the earlier value leaves no trace.
    c.blend(0, 0, Rgb{10, 20, 30}, 7.0);  // coverage above 1 counts as 1
    EXPECT_EQ(c.pixel(0, 0), (Px{10, 20, 30, 255}));
    // Covers zero and negative coverage, and coordinates one step past each edge. Pixels (1, 1)
    // and (1, 0) staying zero shows that none of these calls wrote anywhere.
    for (auto [x, y, cov] : {std::tuple{1, 1, 0.0}, {1, 1, -1.0}, {-1, 0, 1.0}, {0, -1, 1.0},
                             {2, 0, 1.0}, {0, 2, 1.0}}) {
        c.blend(x, y, Rgb{200, 200, 200}, cov);
    }
    EXPECT_EQ(c.pixel(1, 1), (Px{0, 0, 0, 0}));
    EXPECT_EQ(c.pixel(1, 0), (Px{0, 0, 0, 0}));
    // 250 + 26 and 229 + 26 both end at 255; 0 + 26 stays 26.
    EXPECT_EQ(lighten(Rgb{250, 0, 229}, 26).r, 255);
    EXPECT_EQ(lighten(Rgb{250, 0, 229}, 26).b, 255);
    EXPECT_EQ(lighten(Rgb{250, 0, 228}, 26).g, 26);
}

TEST(Canvas, RoundedRectangleCoverage) {
    // A 10 x 10 rectangle at (0, 0) with radius 4.
    EXPECT_EQ(rounded_rect_coverage(0, 0, 10, 10, 4, 5, 5), 1);      // inside
    EXPECT_EQ(rounded_rect_coverage(0, 0, 10, 10, 4, 0.5, 5), 1);    // along an edge
    EXPECT_EQ(rounded_rect_coverage(0, 0, 10, 10, 4, 10.5, 5), 0);   // outside
    EXPECT_EQ(rounded_rect_coverage(0, 0, 10, 10, 4, 0.5, 0.5), 0);  // cut off the corner
    // The expected value is r + 0.5 minus the distance to the corner's centre (4, 4), clamped to
    // [0, 1]: 4.5 - sqrt(12.5) ≈ 0.96. For (0.5, 0.5) the same formula gives 4.5 - 4.95, which
    // clamps to 0.
    EXPECT_DOUBLE_EQ(rounded_rect_coverage(0, 0, 10, 10, 4, 1.5, 1.5),
                     std::clamp(4.5 - std::sqrt(2 * 2.5 * 2.5), 0.0, 1.0));
}

TEST(DemoImages, DecodeToTheirSizesAndPaintedPixels) {
    // Painting and encoding are assumed to succeed here; the check that follows is on decoding.
    auto grid = decode_png(*resolve_image_source("welm-demo://call-grid"));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->width, 640u);
    EXPECT_EQ(grid->height, 360u);
    EXPECT_EQ(grid->at(0, 0), (Px{26, 28, 38, 255}));      // gradient top
    EXPECT_EQ(grid->at(0, 359), (Px{17, 18, 26, 255}));    // gradient bottom
    // The gradient is per row, so both top corners share a colour, and the bottom row differs from
    // the top.
    EXPECT_EQ(grid->at(639, 0), (Px{26, 28, 38, 255}));
    EXPECT_EQ(grid->at(169, 93), (Px{146, 184, 255, 255}));  // tile 1: lightened accent
    EXPECT_EQ(grid->at(27, 99), (Px{88, 214, 140, 255}));    // tile 1: talking ring
    EXPECT_EQ(grid->at(329, 99), (Px{70, 60, 96, 255}));     // tile 2: base, no ring
    EXPECT_EQ(grid->at(330, 40), (Px{88, 78, 114, 255}));    // tile 2: lightened top half
    EXPECT_EQ(grid->at(50, 315), (Px{12, 13, 18, 255}));     // tile 3: name bar

    auto shot = decode_png(*resolve_image_source("welm-demo://shared-shot"));
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 620u);
    EXPECT_EQ(shot->height, 400u);
    EXPECT_EQ(shot->at(0, 0), (Px{32, 34, 44, 255}));
    EXPECT_EQ(shot->at(0, 399), (Px{22, 23, 31, 255}));
    EXPECT_EQ(shot->at(500, 300), (Px{244, 245, 248, 255}));  // window
    EXPECT_EQ(shot->at(300, 40), (Px{94, 122, 232, 255}));    // title bar
    EXPECT_EQ(shot->at(50, 51), (Px{255, 255, 255, 255}));    // first button
    EXPECT_EQ(shot->at(60, 110), (Px{126, 150, 240, 255}));   // line 0, accented start
    EXPECT_EQ(shot->at(60, 148), (Px{212, 216, 224, 255}));   // line 1, plain
    EXPECT_EQ(shot->at(450, 148), (Px{244, 245, 248, 255}));  // past the end of line 1
    EXPECT_EQ(shot->at(450, 110), (Px{212, 216, 224, 255}));  // line 0 is longer
}

TEST(DemoImages, ArePaintedTheSameEveryTime) {
    // Painting and encoding are deterministic, so two calls give equal bytes, while the two
    // pictures give different ones.
    EXPECT_EQ(resolve_image_source("welm-demo://call-grid"),
              resolve_image_source("welm-demo://call-grid"));
    EXPECT_NE(resolve_image_source("welm-demo://call-grid"),
              resolve_image_source("welm-demo://shared-shot"));
}

class BlobImages : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("chat-images-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        store_ = std::make_shared<ostra::FsBlobStore>(root_, 1 << 20, 1 << 24, 64, 128);
        // The resolver reads through the global store, so each test installs its own, and TearDown
        // sets it back to nullptr.
        ostra::blobstore::set_store(store_);
    }
    void TearDown() override {
        ostra::blobstore::set_store(nullptr);
        fs::remove_all(root_);
    }
    fs::path root_;
    std::shared_ptr<ostra::FsBlobStore> store_;
};

TEST_F(BlobImages, AStoredBlobResolvesToItsBytesAndEverythingElseToNothing) {
    const Bytes bytes = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    const std::string id = *ostra::blobstore::put(bytes);
    // The resolver does not decode anything: bytes that are no image come back exactly as they
    // were stored.
    EXPECT_EQ(resolve_image_source("welm-blob://" + id), bytes);  // whatever was imported

    const std::string empty_id = *ostra::blobstore::put(Bytes{});
    const std::string missing(64, '0');
    // Demo names must match exactly, with no trailing slash and the same case. Blob URLs need a
    // stored, non-empty blob. Other schemes, bare ids and an upper-case scheme all give none.
    for (const std::string& url : std::vector<std::string>{
             "welm-demo://call-grid/", "welm-demo://Call-Grid", "welm-demo://", "welm-demo://x",
             "welm-blob://" + missing, "welm-blob://" + empty_id, "welm-blob://", "welm-blob://..",
             "http://example.com/" + id, id, "", "WELM-BLOB://" + id}) {
        EXPECT_FALSE(resolve_image_source(url).has_value()) << url;
    }
}

TEST_F(BlobImages, ADamagedBlobGivesNoImage) {
    const Bytes bytes = *encode_png(paint_shared_shot());
    const std::string id = *ostra::blobstore::put(bytes);
    {
        // Changes one byte of the stored file behind the store's back. The store then yields no
        // usable bytes, and the resolver turns that into none.
        std::fstream f(store_->path_of(id), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('\x5a');
    }
    EXPECT_FALSE(resolve_image_source("welm-blob://" + id).has_value());
}

TEST_F(BlobImages, TheResolverServesManyThreadsAtOnce) {
    const Bytes bytes = {1, 2, 3, 4};
    const std::string id = *ostra::blobstore::put(bytes);
    const welm_ui::ImageSource source = new_image_resolver();
    // Painted once on this thread as the reference for the threads' demo results.
    const Bytes grid = *resolve_image_source("welm-demo://call-grid");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread copies the shared_ptr and calls through it. Even-numbered threads also
            // paint the demo, so blob reads and painting overlap.
            const welm_ui::ImageSource mine = source;  // shared, reference counted
            EXPECT_EQ((*mine)("welm-blob://" + id), bytes);
            if (t % 2 == 0) {
                EXPECT_EQ((*mine)("welm-demo://call-grid"), grid);
            }
            EXPECT_FALSE((*mine)("welm-demo://nothing").has_value());
        });
    }
    for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace chat
