// RGBA / BGRA <-> I420, BT.601 limited range, in 8.8 fixed point.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "welm_callstream/callstream.h"
#include "welm_callstream/codec_core.h"

namespace welm_callstream {

namespace {

// Chroma size of a side: 5 gives 3, 4 gives 2.
constexpr std::size_t half_up(std::size_t side) { return (side + 1) / 2; }

inline std::uint8_t clamp8(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

inline std::uint8_t luma(int r, int g, int b) {
    // BT.601 limited-range luma in 8.8 fixed point with +128 rounding: white (255, 255, 255) gives
    // (56228 >> 8) + 16 = 235, and black gives 16.
    return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// From the sums of four pixels' components.
inline std::uint8_t chroma_blue(int r4, int g4, int b4) {
    // The shift of 10 is the 8 fixed-point bits plus the divide by 4 that averages the sum; the
    // three weights add to 0, so any grey gives 128.
    return static_cast<std::uint8_t>(((-38 * r4 - 74 * g4 + 112 * b4 + 512) >> 10) + 128);
}
inline std::uint8_t chroma_red(int r4, int g4, int b4) {
    // These weights also add to 0, so grey gives 128 here too.
    return static_cast<std::uint8_t>(((112 * r4 - 94 * g4 - 18 * b4 + 512) >> 10) + 128);
}

// R is byte R, B is byte B of each pixel; G is always byte 1.
template <int R, int B>
void convert_padded_impl(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t coded_width,
                         std::size_t coded_height, I420Image& out) {
    const std::size_t row_bytes = width * 4;
    for (std::size_t y = 0; y < coded_height; ++y) {
        // Rows past the frame's last row reuse that row, repeating it into the bottom padding.
        const std::uint8_t* src = pixels + std::min(y, height - 1) * row_bytes;
        std::uint8_t* dst = out.y.data() + y * coded_width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = src + 4 * x;
            dst[x] = luma(p[R], p[1], p[B]);
        }
        // Padding columns take the last real luma value: for width 5 coded at 16, columns 5 to 15
        // copy column 4.
        std::fill(dst + width, dst + coded_width, dst[width - 1]);
    }

    const std::size_t chroma_width = half_up(coded_width);
    const std::size_t chroma_height = half_up(coded_height);
    const std::size_t full_pairs = width / 2;  // pairs of columns that both exist
    for (std::size_t j = 0; j < chroma_height; ++j) {
        const std::uint8_t* top = pixels + std::min(2 * j, height - 1) * row_bytes;
        // At an odd bottom edge the last chroma row pairs the last pixel row with itself, which
        // averages only the row that exists.
        const std::uint8_t* bottom = pixels + std::min(2 * j + 1, height - 1) * row_bytes;
        std::uint8_t* u = out.u.data() + j * chroma_width;
        std::uint8_t* v = out.v.data() + j * chroma_width;
        std::size_t i = 0;
        // Fast path over column pairs that lie inside the frame, with no clamping; each pair is 8
        // source bytes.
        for (; i < std::min(full_pairs, chroma_width); ++i) {
            const std::uint8_t* a = top + 8 * i;
            const std::uint8_t* b = bottom + 8 * i;
            const int r4 = a[R] + a[4 + R] + b[R] + b[4 + R];
            const int g4 = a[1] + a[5] + b[1] + b[5];
            const int b4 = a[B] + a[4 + B] + b[B] + b[4 + B];
            u[i] = chroma_blue(r4, g4, b4);
            v[i] = chroma_red(r4, g4, b4);
        }
        // The remaining columns, the odd last one and the padding, clamp both indices to the last
        // column: for width 5 coded at 16, full_pairs is 2, and from i = 2 on, c0 and c1 are both
        // column 4.
        for (; i < chroma_width; ++i) {
            const std::size_t c0 = std::min(2 * i, width - 1) * 4;
            const std::size_t c1 = std::min(2 * i + 1, width - 1) * 4;
            const int r4 = top[c0 + R] + top[c1 + R] + bottom[c0 + R] + bottom[c1 + R];
            const int g4 = top[c0 + 1] + top[c1 + 1] + bottom[c0 + 1] + bottom[c1 + 1];
            const int b4 = top[c0 + B] + top[c1 + B] + bottom[c0 + B] + bottom[c1 + B];
            u[i] = chroma_blue(r4, g4, b4);
            v[i] = chroma_red(r4, g4, b4);
        }
    }
}

template <int R, int B>
inline void put_pixel(std::uint8_t* q, int luma_term, int red_term, int green_term, int blue_term) {
    // The terms are 8.8 fixed point; the shift drops the fraction and clamp8 limits overshoot to
    // 0..255.
    q[R] = clamp8((luma_term + red_term) >> 8);
    q[1] = clamp8((luma_term + green_term) >> 8);
    q[B] = clamp8((luma_term + blue_term) >> 8);
    q[3] = 255;
}

template <int R, int B>
void from_i420_impl(const I420View& image, std::uint8_t* out) {
    const std::size_t width = image.width;
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t* luma_row = image.y.data() + y * image.y_stride;
        const std::uint8_t* u_row = image.u.data() + (y / 2) * image.uv_stride;
        const std::uint8_t* v_row = image.v.data() + (y / 2) * image.uv_stride;
        std::uint8_t* dst = out + y * width * 4;
        // Each chroma sample serves two pixels of the row.
        for (std::size_t i = 0; i < (width + 1) / 2; ++i) {
            const int d = u_row[i] - 128;
            const int e = v_row[i] - 128;
            // BT.601 inverse weights in 8.8 fixed point: 409/256 for red, 100/256 and 208/256 for
            // green, 516/256 for blue, applied to chroma centred on 128.
            const int red = 409 * e;
            const int green = -100 * d - 208 * e;
            const int blue = 516 * d;
            const std::size_t x = 2 * i;
            // 298/256 stretches limited-range luma to full range and +128 rounds: Y 235 with
            // neutral chroma gives 65390 >> 8 = 255, and Y 16 gives 0.
            put_pixel<R, B>(dst + 4 * x, 298 * (luma_row[x] - 16) + 128, red, green, blue);
            if (x + 1 < width) put_pixel<R, B>(dst + 4 * x + 4, 298 * (luma_row[x + 1] - 16) + 128, red, green, blue);
        }
    }
}

Error buffer_error(std::string message) { return Error{Error::Kind::BufferSize, std::move(message)}; }

}  // namespace

// Odd sides gain 1, then the floor of 16 applies: 5 gives 16, 641 gives 642, 640 stays 640.
std::uint32_t coded_dimension(std::uint32_t side) { return std::max<std::uint32_t>(16, side + (side & 1)); }

namespace detail {

Result<void> check_frame_size(std::uint32_t width, std::uint32_t height) {
    // The area limit uses the coded size, in 64 bits: 4095 x 2304 codes as 4096 x 2304 and passes,
    // while 4096 x 2305 codes as 4096 x 2306 and fails.
    const std::uint64_t coded_pixels = std::uint64_t{coded_dimension(width)} * coded_dimension(height);
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension || coded_pixels > kMaxPixels) {
        return welm::unexpected(Error{Error::Kind::InvalidSize, "frame size " + std::to_string(width) + "x" +
                                                                    std::to_string(height) + " is out of range"});
    }
    return {};
}

void convert_padded(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                    PixelFormat format, std::uint32_t coded_width, std::uint32_t coded_height, I420Image& out) {
    // resize does not release capacity, so a reused image reallocates only when it grows.
    out.width = coded_width;
    out.height = coded_height;
    out.y.resize(std::size_t{coded_width} * coded_height);
    out.u.resize(half_up(coded_width) * half_up(coded_height));
    out.v.resize(out.u.size());
    // The template arguments are the byte offsets of R and B: 0 and 2 for RGBA, swapped for BGRA.
    if (format == PixelFormat::Rgba) {
        convert_padded_impl<0, 2>(pixels.data(), width, height, coded_width, coded_height, out);
    } else {
        convert_padded_impl<2, 0>(pixels.data(), width, height, coded_width, coded_height, out);
    }
}

}  // namespace detail

I420View view_of(const I420Image& image) {
    return I420View{image.y, image.u, image.v, image.width, half_up(image.width), image.width, image.height};
}

Result<void> to_i420(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                     PixelFormat format, I420Image& out) {
    // Both checks run before out is written, which is why out stays as it was on an error.
    if (auto size = detail::check_frame_size(width, height); !size) return welm::unexpected(size.error());
    const std::size_t expected = std::size_t{width} * height * 4;
    if (pixels.size() != expected) {
        return welm::unexpected(buffer_error("pixel buffer holds " + std::to_string(pixels.size()) +
                                             " bytes, expected " + std::to_string(expected)));
    }
    // The coded size equals the frame size here, so no padding is added and chroma is ceil(width /
    // 2) x ceil(height / 2).
    detail::convert_padded(pixels, width, height, format, width, height, out);
    return {};
}

Result<I420Image> to_i420(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                          PixelFormat format) {
    I420Image image;
    if (auto done = to_i420(pixels, width, height, format, image); !done) return welm::unexpected(done.error());
    return image;
}

Result<Bytes> from_i420(const I420View& image, PixelFormat format) {
    if (auto size = detail::check_frame_size(image.width, image.height); !size) {
        return welm::unexpected(size.error());
    }
    const std::size_t chroma_width = half_up(image.width);
    const std::size_t chroma_height = half_up(image.height);
    if (image.y_stride < image.width || image.uv_stride < chroma_width) {
        return welm::unexpected(buffer_error("plane stride is shorter than a row"));
    }
    // The last row needs only width bytes, not a whole stride: height 2, stride 8, width 6 needs 8
    // + 6 = 14 bytes.
    const std::size_t luma_needed = (image.height - 1) * image.y_stride + image.width;
    const std::size_t chroma_needed = (chroma_height - 1) * image.uv_stride + chroma_width;
    if (image.y.size() < luma_needed || image.u.size() < chroma_needed || image.v.size() < chroma_needed) {
        return welm::unexpected(buffer_error("plane is shorter than its size and stride need"));
    }
    Bytes out(std::size_t{image.width} * image.height * 4);
    if (format == PixelFormat::Rgba) {
        from_i420_impl<0, 2>(image, out.data());
    } else {
        from_i420_impl<2, 0>(image, out.data());
    }
    return out;
}

}  // namespace welm_callstream
