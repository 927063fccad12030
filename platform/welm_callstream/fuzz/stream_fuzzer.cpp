// Received call video is untrusted: the decoder and the stream receiver must take any bytes
// without a crash, and every picture they give must be whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "welm_callstream/callstream.h"
#include "welm_callstream/fuzz/records.h"

namespace {

void check(const welm_callstream::Picture& picture) {
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * 4) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    welm_callstream::H264Decoder decoder;
    welm_callstream::VideoStreamReceiver receiver;
    // Chunks start with their version byte, Annex B packets with a zero: each record goes to the
    // side it looks meant for, so an input creates one codec, not two (codec set-up dominates the
    // time of a run under the sanitizers).
    for (const auto record : welm_callstream::fuzz::split_records({data, size})) {
        if (record.empty() || record[0] != welm_callstream::kChunkVersion) {
            if (auto picture = decoder.decode(record)) check(*picture);
            continue;
        }
        for (const auto& picture : receiver.push(record)) {
            check(picture);
            const auto header = welm_callstream::parse_chunk_header(record);
            if (!header || picture.width != header->width || picture.height != header->height) std::abort();
        }
    }
    return 0;
}
