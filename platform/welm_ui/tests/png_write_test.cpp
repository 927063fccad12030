#include "welm_ui/png_write.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace welm_ui::png {
namespace {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool alpha = false;
    std::vector<std::uint8_t> pixels;  // rows of width × 3 or × 4 bytes, no padding

    std::size_t row_bytes() const { return std::size_t{width} * (alpha ? 4 : 3); }
};

// Rows of noise between rows of flat colour, so that the compressor meets both.
Image test_image(std::uint32_t width, std::uint32_t height, bool alpha) {
    Image image{width, height, alpha, {}};
    image.pixels.resize(image.row_bytes() * height);
    std::uint32_t state = 0x12345678u ^ width ^ (height << 8);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.pixels.data() + image.row_bytes() * y;
        for (std::size_t i = 0; i < image.row_bytes(); ++i) {
            state = state * 1664525u + 1013904223u;
            row[i] = y % 3 == 1 ? static_cast<std::uint8_t>(y + i % 4)
                                : static_cast<std::uint8_t>(state >> 24);
        }
    }
    return image;
}

const std::uint8_t* image_row(std::uint32_t y, const void* context) {
    const auto& image = *static_cast<const Image*>(context);
    return image.pixels.data() + image.row_bytes() * y;
}

struct Decoded {
    bool ok = false;
    std::string message;  // libpng's error or warning, if any
    Image image;
};

// The image as libpng reads it; a warning counts as a failure.
Decoded decode(const std::vector<std::uint8_t>& bytes) {
    Decoded out;
    png_image reader{};
    reader.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&reader, bytes.data(), bytes.size()) == 0) {
        out.message = reader.message;
        return out;
    }
    out.image.width = reader.width;
    out.image.height = reader.height;
    out.image.alpha = (reader.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    reader.format = out.image.alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    out.image.pixels.resize(PNG_IMAGE_SIZE(reader));
    const bool read =
        png_image_finish_read(&reader, nullptr, out.image.pixels.data(), 0, nullptr) != 0;
    out.message = reader.message;
    out.ok = read && reader.warning_or_error == 0;
    png_image_free(&reader);
    return out;
}

// Sizes around the ways the rows are split for compressing: a single pixel, one row wider than a
// stripe, fewer rows than stripes, stripes over several rounds with a short last one, and widths
// that are a multiple of nothing.
TEST(PngWrite, DecodesToTheSamePixelsWithoutWarnings) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        bool alpha;
    };
    const Case cases[] = {
        {1, 1, false},      {1, 1, true},       {300'001, 1, true}, {100'003, 3, true},
        {1283, 801, false}, {2049, 1031, true}, {7, 5000, false},   {641, 409, true},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::to_string(c.width) + "x" + std::to_string(c.height) + (c.alpha ? " RGBA" : " RGB");
        const Image image = test_image(c.width, c.height, c.alpha);
        const std::vector<std::uint8_t> before{1, 2, 3};
        std::vector<std::uint8_t> out = before;
        ASSERT_TRUE(write(c.width, c.height, c.alpha, image_row, &image, out)) << name;
        ASSERT_GT(out.size(), before.size()) << name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), out.begin())) << name << ": appends";

        const std::vector<std::uint8_t> png(
            out.begin() + static_cast<std::ptrdiff_t>(before.size()), out.end());
        const Decoded decoded = decode(png);
        ASSERT_TRUE(decoded.ok) << name << ": " << decoded.message;
        EXPECT_EQ(decoded.image.width, c.width) << name;
        EXPECT_EQ(decoded.image.height, c.height) << name;
        EXPECT_EQ(decoded.image.alpha, c.alpha) << name;
        EXPECT_TRUE(decoded.image.pixels == image.pixels) << name;

        std::vector<std::uint8_t> again;
        ASSERT_TRUE(write(c.width, c.height, c.alpha, image_row, &image, again)) << name;
        EXPECT_TRUE(again == png) << name << ": the same image gives the same bytes";
    }
}

TEST(PngWrite, RefusesSizesAPngReaderWouldNotTake) {
    const Image pixel = test_image(1, 1, false);
    for (const auto& [width, height] :
         {std::pair<std::uint32_t, std::uint32_t>{0, 1}, {1, 0}, {1'000'001, 1}, {1, 1'000'001}}) {
        std::vector<std::uint8_t> out{9};
        // The row source is never asked for rows past the image it has.
        EXPECT_FALSE(write(width, height, false, image_row, &pixel, out)) << width << "x" << height;
        EXPECT_EQ(out, std::vector<std::uint8_t>{9});
    }
}

}  // namespace
}  // namespace welm_ui::png
