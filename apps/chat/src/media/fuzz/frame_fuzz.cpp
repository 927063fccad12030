// The frame decoder: no input crashes or reads out of bounds, and whatever decodes is a valid
// frame whose byte form is exactly the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    auto frame = chat::decode_media_frame(input);
    if (!frame) return 0;
    if (!chat::validate_media_frame(*frame)) std::abort();
    auto again = chat::encode_media_frame(*frame);
    if (!again || again->size() != size) std::abort();
    for (std::size_t i = 0; i < size; ++i) {
        if ((*again)[i] != data[i]) std::abort();
    }
    return 0;
}
