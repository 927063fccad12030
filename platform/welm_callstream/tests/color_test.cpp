/*
 * Tests the conversion of four-byte RGBA and BGRA pictures to I420 and back. to_i420 returns an
 * image whose planes view_of turns into the input of from_i420. A second overload of to_i420 fills
 * a caller's image in place. Solid swatches must give exact luma and chroma values, and a
 * synthetic picture must survive a round trip above 40 dB. Odd widths must average chroma only
 * over the pixels that exist, and bad sizes or buffers must be refused without touching the
 * output.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "welm_callstream/tests/frames.h"
#include "welm_callstream/callstream.h"

namespace welm_callstream {
namespace {

using testing::make_frame;
using testing::psnr;

struct Swatch {
    const char* name;
    std::array<std::uint8_t, 3> rgb;
    std::uint8_t y, u, v;
};

// Reference BT.601 limited-range values.
const Swatch kSwatches[] = {
    {"white", {255, 255, 255}, 235, 128, 128},
    {"black", {0, 0, 0}, 16, 128, 128},
    {"red", {255, 0, 0}, 82, 90, 240},
    {"green", {0, 255, 0}, 144, 54, 34},
    {"blue", {0, 0, 255}, 41, 240, 110},
};

// Builds width * height four-byte pixels of one colour, with red and blue swapped for Bgra. Alpha
// is set to 7 so that a converter reading alpha would be noticed.
Bytes solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb, PixelFormat format) {
    Bytes pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i + 0] = format == PixelFormat::Rgba ? rgb[0] : rgb[2];
        pixels[i + 1] = rgb[1];
        pixels[i + 2] = format == PixelFormat::Rgba ? rgb[2] : rgb[0];
        pixels[i + 3] = 7;  // alpha is ignored
    }
    return pixels;
}

TEST(ColorConversion, SolidColoursGiveTheBt601ValuesInBothByteOrders) {
    for (const Swatch& s : kSwatches) {
        for (PixelFormat format : {PixelFormat::Rgba, PixelFormat::Bgra}) {
            SCOPED_TRACE(std::string(s.name) + (format == PixelFormat::Rgba ? " rgba" : " bgra"));
            // A 4 x 2 picture gives 8 luma samples and 2 x 1 = 2 samples in each chroma plane, the
            // sizes checked below.
            auto image = to_i420(solid(4, 2, s.rgb, format), 4, 2, format);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->y, Bytes(8, s.y));
            EXPECT_EQ(image->u, Bytes(2, s.u));
            EXPECT_EQ(image->v, Bytes(2, s.v));

            auto back = from_i420(view_of(*image), format);
            ASSERT_TRUE(back);
            Bytes expected = solid(4, 2, s.rgb, format);
            // from_i420 writes alpha 255 whatever alpha went in, so the expected alpha bytes
            // become 255. The tolerance of 2 leaves room for rounding in the two conversions.
            for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_NEAR((*back)[i], expected[i], 2) << "byte " << i;
            }
        }
    }
}

TEST(ColorConversion, RoundTripOfAPictureKeepsItsDetail) {
    const Bytes frame = make_frame(320, 240, 3);
    auto image = to_i420(frame, 320, 240, PixelFormat::Rgba);
    ASSERT_TRUE(image);
    auto back = from_i420(view_of(*image), PixelFormat::Rgba);
    ASSERT_TRUE(back);
    EXPECT_GT(psnr(frame, *back, 320, 240), 40.0);
}

TEST(ColorConversion, OddEdgesAverageOnlyThePixelsThatExist) {
    // 3 x 1: white, white, blue. The second chroma sample covers only the blue pixel.
    Bytes pixels = solid(3, 1, {255, 255, 255}, PixelFormat::Rgba);
    // Each pixel is 4 bytes, so bytes 8 to 10 are the third pixel's colour. Chroma width rounds up
    // from 3 to 2 samples: the first averages two whites (128, 128), the second sees only blue
    // (240, 110), as in the blue swatch.
    pixels[8] = 0, pixels[9] = 0, pixels[10] = 255;
    auto image = to_i420(pixels, 3, 1, PixelFormat::Rgba);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->y, (Bytes{235, 235, 41}));
    EXPECT_EQ(image->u, (Bytes{128, 240}));
    EXPECT_EQ(image->v, (Bytes{128, 110}));

    auto back = from_i420(view_of(*image), PixelFormat::Rgba);
    ASSERT_TRUE(back);
    // 3 x 1 pixels of 4 bytes each.
    ASSERT_EQ(back->size(), 12u);
    EXPECT_NEAR((*back)[10], 255, 2);  // the blue pixel stays blue
    EXPECT_NEAR((*back)[8], 0, 2);
}

TEST(ColorConversion, BadSizesAndBuffersAreRefusedAndLeaveTheOutputAlone) {
    // A valid 2 x 2 image fills `out` first, so each failed call below can be checked to leave it
    // as it was.
    I420Image out = *to_i420(solid(2, 2, {1, 2, 3}, PixelFormat::Rgba), 2, 2, PixelFormat::Rgba);
    const I420Image before = out;
    struct Case {
        const char* name;
        std::uint32_t width, height;
        std::size_t bytes;
        Error::Kind kind;
    };
    const Case cases[] = {
        {"zero width", 0, 2, 0, Error::Kind::InvalidSize},
        {"zero height", 2, 0, 0, Error::Kind::InvalidSize},
        {"too wide", kMaxDimension + 1, 1, (kMaxDimension + 1) * 4, Error::Kind::InvalidSize},
        {"short buffer", 2, 2, 15, Error::Kind::BufferSize},
        {"long buffer", 2, 2, 17, Error::Kind::BufferSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = to_i420(Bytes(c.bytes, 0), c.width, c.height, PixelFormat::Rgba, out);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, c.kind);
        EXPECT_EQ(out.y, before.y);
        EXPECT_EQ(out.u, before.u);
    }

    const Bytes y(16), uv(4);
    // Planes large enough for a 4 x 2 picture; each variant below breaks one thing.
    I420View ok{y, uv, uv, 4, 2, 4, 4};
    EXPECT_TRUE(from_i420(ok, PixelFormat::Rgba));
    I420View narrow_stride = ok;
    // A luma stride of 3 is shorter than a row of 4 pixels.
    narrow_stride.y_stride = 3;
    I420View short_plane = ok;
    short_plane.v = std::span<const std::uint8_t>(uv).first(3);
    I420View empty = ok;
    // A zero height is reported as InvalidSize, not BufferSize, even though the planes are
    // unchanged.
    empty.height = 0;
    EXPECT_EQ(from_i420(narrow_stride, PixelFormat::Rgba).error().kind, Error::Kind::BufferSize);
    EXPECT_EQ(from_i420(short_plane, PixelFormat::Rgba).error().kind, Error::Kind::BufferSize);
    EXPECT_EQ(from_i420(empty, PixelFormat::Rgba).error().kind, Error::Kind::InvalidSize);
}

}  // namespace
}  // namespace welm_callstream
