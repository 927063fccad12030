// Writing 8-bit RGB and RGBA images as PNG into memory, encoded for speed: the fastest DEFLATE
// level and no row filter give the same pixels as any other setting, only other bytes (on drawn
// frames, fewer than the Up filter gives), and a large image's rows are compressed in stripes on
// a few threads at once, joined into the one stream a PNG holds.
#pragma once

#include <cstdint>
#include <vector>

namespace welm_ui::png {

// Row `y` of the image, width × 3 bytes (RGB) or width × 4 (RGBA); valid until the next call.
using RowSource = const std::uint8_t* (*)(std::uint32_t y, const void* context);

// Appends the PNG of a `width` × `height` image, with an alpha channel when `alpha`, to `out`,
// asking `row` for each row in turn, on the calling thread. False, with `out` as it was, for a
// width or height of 0 or over 1,000,000, or when memory runs out.
bool write(std::uint32_t width, std::uint32_t height, bool alpha, RowSource row, const void* context,
           std::vector<std::uint8_t>& out);

}  // namespace welm_ui::png
