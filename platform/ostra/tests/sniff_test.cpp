/*
 * Builds byte-level image headers with the chainable builder B and checks what sniff makes of
 * them. The first test walks a table of PNG, JPEG, GIF, WebP and BMP headers and expects each to
 * yield its width and height. The second feeds inputs that are empty, foreign, truncated or
 * malformed and expects no result. Each case carries a label that is streamed into the assertion,
 * so a failure names its case.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "ostra/blobstore.h"

namespace ostra {
namespace {

using blobstore::sniff;

// A little builder for header fixtures.
struct B {
    // Every appending method returns *this, so one fixture is built as a single chain.
    Bytes bytes;
    B& text(std::string_view t) {
        bytes.insert(bytes.end(), t.begin(), t.end());
        return *this;
    }
    B& raw(std::initializer_list<int> values) {
        // The cast keeps only the low 8 bits of each int, so values such as 0xff or a marker code
        // fit in one byte.
        for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // High byte first, and only the low 16 bits of v are written: 0x1234 gives 12 34.
    B& be16(std::uint32_t v) { return raw({int(v >> 8 & 0xff), int(v & 0xff)}); }
    // Two be16 calls, high half first: 640 gives 00 00 02 80.
    B& be32(std::uint32_t v) { return be16(v >> 16).be16(v & 0xffff); }
    B& le16(std::uint32_t v) { return raw({int(v & 0xff), int(v >> 8 & 0xff)}); }
    // Low byte first, three bytes: 0x010203 gives 03 02 01, and anything above bit 23 is dropped.
    B& le24(std::uint32_t v) { return le16(v & 0xffff).raw({int(v >> 16 & 0xff)}); }
    B& le32(std::uint32_t v) { return le16(v & 0xffff).le16(v >> 16); }
    B& zeros(std::size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    // n must not exceed bytes.size().
    Bytes cut(std::size_t n) const { return Bytes(bytes.begin(), bytes.begin() + n); }
};

// 8 signature bytes, then 4 for the chunk length and 4 for the type, then width at offset 16 and
// height at 20. The header ends at byte 24, so cut(23) loses the last byte of the height.
B png(std::uint32_t w, std::uint32_t h) {
    return std::move(B{}.raw({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})
                         .be32(13).text("IHDR").be32(w).be32(h).raw({8, 6, 0, 0, 0}));
}

// Layout: SOI (2 bytes), APP0 (18), DHT (7), then three 0xff fill bytes, so the frame marker code
// sits at offset 30. After it come length (31–32), precision (33), height (34–35) and width
// (36–37), 48 bytes in all. So cut(30) stops just before the marker code, and cutting 11 bytes
// leaves 37 bytes, losing the last width byte.
B jpeg(int sof, std::uint32_t w, std::uint32_t h) {
    return std::move(B{}.raw({0xff, 0xd8})
                         .raw({0xff, 0xe0}).be16(16).text("JFIF").zeros(10)  // APP0
                         .raw({0xff, 0xc4}).be16(5).raw({0, 1, 2})           // DHT, not a frame
                         .raw({0xff, 0xff, 0xff, sof}).be16(17).raw({8})     // fill bytes
                         .be16(h).be16(w).raw({3}).zeros(9));
}

// Width and height are 16-bit little-endian after six fixed bytes. The table expects their top two
// bits to be ignored, so 0xc000 | 620 still reads as 620.
B webp_lossy(std::uint32_t w, std::uint32_t h) {
    return std::move(B{}.text("RIFF").le32(100).text("WEBP").text("VP8 ").le32(80)
                         .raw({0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a}).le16(w).le16(h));
}

// One 0x2f byte, then width-1 in the low 14 bits and height-1 in the next 14. For 16384×1 that
// packs 0x3fff, the largest width 14 bits hold.
B webp_lossless(std::uint32_t w, std::uint32_t h) {
    return std::move(B{}.text("RIFF").le32(100).text("WEBP").text("VP8L").le32(80).raw({0x2f})
                         .le32((w - 1) | ((h - 1) << 14)));
}

// Width-1 and height-1 are 24-bit little-endian at offsets 24 and 27. 1 << 24 therefore packs as
// 0xffffff, and cut(29) loses the last height byte.
B webp_extended(std::uint32_t w, std::uint32_t h) {
    return std::move(B{}.text("RIFF").le32(100).text("WEBP").text("VP8X").le32(10).zeros(4)
                         .le24(w - 1).le24(h - 1));
}

// Width and height are written as the two's-complement bytes of signed values at offsets 18 and
// 22. A negative height such as -48 must come back as 48, and cut(24) splits the height.
B bmp(std::int32_t w, std::int32_t h) {
    return std::move(B{}.text("BM").le32(1000).zeros(4).le32(54).le32(40)
                         .le32(static_cast<std::uint32_t>(w)).le32(static_cast<std::uint32_t>(h))
                         .le16(1).le16(24));
}

TEST(Sniff, ReadsTheSizeFromEachFormatsHeader) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint32_t w, h;
    };
    // The core-header case has header size 12 with 16-bit width and height. The GIF cases store
    // width and height 16-bit little-endian right after the 6-byte signature.
    const Case cases[] = {
        {"png", png(640, 360).bytes, 640, 360},
        {"png, large", png(100000, 3).bytes, 100000, 3},
        {"jpeg baseline", jpeg(0xc0, 1920, 1080).bytes, 1920, 1080},
        {"jpeg progressive", jpeg(0xc2, 31, 17).bytes, 31, 17},
        {"gif87a", B{}.text("GIF87a").le16(300).le16(2).zeros(4).bytes, 300, 2},
        {"gif89a", B{}.text("GIF89a").le16(1).le16(65535).zeros(4).bytes, 1, 65535},
        {"webp lossy", webp_lossy(620, 400).bytes, 620, 400},
        {"webp lossy, scale bits ignored", webp_lossy(0xc000 | 620, 0x4000 | 400).bytes, 620,
         400},
        {"webp lossless", webp_lossless(16384, 1).bytes, 16384, 1},
        {"webp extended", webp_extended(1 << 24, 5).bytes, 1 << 24, 5},
        {"bmp bottom-up", bmp(64, 48).bytes, 64, 48},
        {"bmp top-down", bmp(64, -48).bytes, 64, 48},
        {"bmp core header",
         B{}.text("BM").le32(100).zeros(4).le32(26).le32(12).le16(7).le16(9).le16(1).le16(24)
             .bytes,
         7, 9},
    };
    for (const Case& c : cases) {
        const auto d = sniff(c.bytes);
        // ASSERT stops the test before *d is read from an empty result.
        ASSERT_TRUE(d.has_value()) << c.what;
        EXPECT_EQ(*d, (Dimensions{c.w, c.h})) << c.what;
    }
}

TEST(Sniff, ReportsNoneForAnythingElse) {
    const B full_png = png(640, 360);
    const B full_jpeg = jpeg(0xc0, 10, 10);
    // A scan marker before any frame, so there is no size to find.
    const Bytes jpeg_scan_first = B{}.raw({0xff, 0xd8, 0xff, 0xda}).be16(8).zeros(6).bytes;
    // A segment length of 0 is below the 2 bytes the length field itself takes.
    const Bytes jpeg_zero_length = B{}.raw({0xff, 0xd8, 0xff, 0xe0}).be16(0).zeros(20).bytes;
    // Length 4 covers only the two zero bytes, so 0x12 lands where the next segment's 0xff is
    // expected.
    const Bytes jpeg_garbage = B{}.raw({0xff, 0xd8, 0xff, 0xe0}).be16(4).zeros(2).raw({0x12})
                                   .zeros(20).bytes;
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"text", B{}.text("hello, this is not an image at all").bytes},
        {"tiff", B{}.text("II*").zeros(40).bytes},
        {"png cut in its header", full_png.cut(23)},
        {"png without IHDR first",
         B{}.raw({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}).be32(13).text("IDAT").be32(1)
             .be32(1).bytes},
        {"png of zero width", png(0, 10).bytes},
        {"jpeg cut before its frame", full_jpeg.cut(30)},
        {"jpeg cut inside its frame", full_jpeg.cut(full_jpeg.bytes.size() - 11)},
        {"jpeg scan before frame", jpeg_scan_first},
        {"jpeg segment length below 2", jpeg_zero_length},
        {"jpeg junk between segments", jpeg_garbage},
        {"jpeg with zero height", jpeg(0xc0, 10, 0).bytes},
        {"gif cut short", B{}.text("GIF89a").le16(1).bytes},
        {"webp lossy without start code",
         B{}.text("RIFF").le32(100).text("WEBP").text("VP8 ").le32(80).zeros(10).bytes},
        {"webp lossless without signature",
         B{}.text("RIFF").le32(100).text("WEBP").text("VP8L").le32(80).raw({0x2e}).le32(0).bytes},
        {"webp unknown chunk",
         B{}.text("RIFF").le32(100).text("WEBP").text("ALPH").zeros(20).bytes},
        {"webp extended cut short", webp_extended(10, 10).cut(29)},
        {"riff but not webp", B{}.text("RIFF").le32(100).text("WAVE").zeros(30).bytes},
        {"bmp of negative width", bmp(-5, 5).bytes},
        {"bmp of zero height", bmp(5, 0).bytes},
        {"bmp with unknown header size",
         B{}.text("BM").le32(100).zeros(4).le32(26).le32(13).le32(7).le32(9).bytes},
        {"bmp height of -2^31", bmp(5, INT32_MIN).bytes},
        {"bmp cut short", bmp(5, 5).cut(24)},
    };
    // EXPECT rather than ASSERT, so every case is checked even after one fails.
    for (const auto& c : cases) EXPECT_FALSE(sniff(c.bytes).has_value()) << c.what;
}

}  // namespace
}  // namespace ostra
