// Image dimensions from file headers only; nothing here decodes pixels.
#include <cstring>

#include "ostra/blobstore.h"

namespace ostra::blobstore {
namespace {

using Span = std::span<const std::uint8_t>;

bool starts_with(Span b, std::size_t at, const char* text) {
    const std::size_t n = std::strlen(text);
    return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

std::uint32_t be16(Span b, std::size_t i) { return (std::uint32_t{b[i]} << 8) | b[i + 1]; }
std::uint32_t be32(Span b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }
std::uint32_t le16(Span b, std::size_t i) { return b[i] | (std::uint32_t{b[i + 1]} << 8); }
std::uint32_t le24(Span b, std::size_t i) { return le16(b, i) | (std::uint32_t{b[i + 2]} << 16); }
std::uint32_t le32(Span b, std::size_t i) { return le16(b, i) | (le16(b, i + 2) << 16); }

std::optional<Dimensions> nonzero(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    return Dimensions{width, height};
}

std::optional<Dimensions> png(Span b) {
    // Signature, then the IHDR chunk: length, type, width, height (big-endian).
    if (b.size() < 24 || !starts_with(b, 12, "IHDR")) return std::nullopt;
    return nonzero(be32(b, 16), be32(b, 20));
}

bool is_start_of_frame(std::uint8_t marker) {
    // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

std::optional<Dimensions> jpeg(Span b) {
    std::size_t i = 2;  // after SOI
    while (i < b.size()) {
        if (b[i] != 0xff) return std::nullopt;
        while (i < b.size() && b[i] == 0xff) ++i;  // fill bytes
        if (i >= b.size()) return std::nullopt;
        const std::uint8_t marker = b[i++];
        // Markers without a length.
        if (marker == 0x01 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7)) continue;
        // End of image or start of scan before any frame header: no size to be had.
        if (marker == 0xd9 || marker == 0xda || marker == 0x00) return std::nullopt;
        if (i + 2 > b.size()) return std::nullopt;
        const std::uint32_t length = be16(b, i);
        if (length < 2) return std::nullopt;
        if (is_start_of_frame(marker)) {
            // length, precision, height, width
            if (length < 7 || i + 7 > b.size()) return std::nullopt;
            return nonzero(be16(b, i + 5), be16(b, i + 3));
        }
        i += length;
    }
    return std::nullopt;
}

std::optional<Dimensions> gif(Span b) {
    if (b.size() < 10) return std::nullopt;
    return nonzero(le16(b, 6), le16(b, 8));
}

std::optional<Dimensions> webp(Span b) {
    if (starts_with(b, 12, "VP8 ")) {
        // Lossy: frame tag (3 bytes), start code 9d 01 2a, then 14-bit width and height.
        if (b.size() < 30 || b[23] != 0x9d || b[24] != 0x01 || b[25] != 0x2a) return std::nullopt;
        return nonzero(le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff);
    }
    if (starts_with(b, 12, "VP8L")) {
        // Lossless: signature 2f, then width - 1 and height - 1 in 14 bits each.
        if (b.size() < 25 || b[20] != 0x2f) return std::nullopt;
        const std::uint32_t bits = le32(b, 21);
        return nonzero((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (starts_with(b, 12, "VP8X")) {
        // Extended: flags and reserved (4 bytes), then canvas width - 1 and height - 1 in 24 bits.
        if (b.size() < 30) return std::nullopt;
        return nonzero(le24(b, 24) + 1, le24(b, 27) + 1);
    }
    return std::nullopt;
}

std::optional<Dimensions> bmp(Span b) {
    if (b.size() < 18) return std::nullopt;
    const std::uint32_t header = le32(b, 14);
    if (header == 12) {  // the old core header: 16-bit width and height
        if (b.size() < 22) return std::nullopt;
        return nonzero(le16(b, 18), le16(b, 20));
    }
    if (header < 16 || b.size() < 26) return std::nullopt;
    // Signed 32-bit; a negative height means rows run top to bottom.
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, 22)));
    if (width <= 0) return std::nullopt;
    const std::int64_t rows = height < 0 ? -height : height;
    if (rows > INT32_MAX) return std::nullopt;
    return nonzero(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows));
}

}  // namespace

std::optional<Dimensions> sniff(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= sizeof kPng && std::memcmp(bytes.data(), kPng, sizeof kPng) == 0) {
        return png(bytes);
    }
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) {
        return jpeg(bytes);
    }
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) return gif(bytes);
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return webp(bytes);
    if (starts_with(bytes, 0, "BM")) return bmp(bytes);
    return std::nullopt;
}

}  // namespace ostra::blobstore
