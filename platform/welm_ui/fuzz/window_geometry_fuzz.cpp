// The kept window-geometry file, read only up to its size limit. A place that is taken lies within
// the kept limits and writes back to a text that reads as the same place.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "welm_ui/kept_state.h"

using namespace welm_ui::kept;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxFileBytes) return 0;  // refused whole, unread
    const auto place = decode_window(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!place) return 0;
    const auto within = [](int v, int low, int high) { return v >= low && v <= high; };
    if (!within(place->x, -kMaxWindowOffset, kMaxWindowOffset) ||
        !within(place->y, -kMaxWindowOffset, kMaxWindowOffset) ||
        !within(place->width, 1, kMaxWindowExtent) || !within(place->height, 1, kMaxWindowExtent))
        __builtin_trap();
    const auto again = decode_window(encode_window(*place));
    if (!again || !(*again == *place)) __builtin_trap();
    return 0;
}
