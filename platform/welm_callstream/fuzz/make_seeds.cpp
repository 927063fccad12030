// Writes the stream fuzzer's seed corpus: short runs of real camera packets and screen chunks.
//   welm_callstream_make_seeds <corpus dir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "welm_callstream/callstream.h"
#include "welm_callstream/fuzz/records.h"

namespace {

using welm_callstream::Bytes;

// Builds one RGBA picture of width*height*4 bytes: red rises left to right, green top to bottom,
// blue stays 128 and alpha 255, except for a 12-pixel-wide block that moves 3 pixels right for
// each step of t, so consecutive frames differ and the encoder has motion to code.
Bytes frame(std::uint32_t width, std::uint32_t height, int t) {
    Bytes pixels(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[4 * (std::size_t{y} * width + x)];
            // The block covers columns [4+3t, 16+3t) and rows [height/3, height/2); for 64x48 at
            // t=2 that is columns 10 to 21, rows 16 to 23.
            const bool square = x >= 4u + 3u * t && x < 16u + 3u * t && y >= height / 3 && y < height / 2;
            p[0] = square ? 240 : static_cast<std::uint8_t>(x * 255 / width);
            p[1] = square ? 40 : static_cast<std::uint8_t>(y * 255 / height);
            p[2] = 128;
            p[3] = 255;
        }
    }
    return pixels;
}

// Frames every record with append_record's u16 length prefix and reports false if the file could
// not be opened or written.
bool write(const std::filesystem::path& path, const std::vector<Bytes>& records) {
    Bytes out;
    for (const Bytes& record : records) welm_callstream::fuzz::append_record(out, record);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

// If the encoder cannot be created, or a frame errors or is skipped, fewer than count packets come
// back; main treats any shortfall as failure.
std::vector<Bytes> camera(std::uint32_t width, std::uint32_t height, int count) {
    std::vector<Bytes> packets;
    auto encoder = welm_callstream::H264Encoder::create(width, height, 30);
    for (int t = 0; encoder && t < count; ++t) {
        if (auto packet = encoder->encode(frame(width, height, t)); packet && *packet) packets.push_back(**packet);
    }
    return packets;
}

std::vector<Bytes> screen(std::uint32_t width, std::uint32_t height, int count) {
    std::vector<Bytes> chunks;
    auto sender = welm_callstream::VideoStreamSender::create(width, height, 30);
    for (int t = 0; sender && t < count; ++t) {
        // Frames are 34 ms apart, just over the 33.33 ms slot at 30 fps, so the sender's pacing
        // accepts all of them: 0, 34, 68 and 102 ms each land at or after their due time.
        const auto at = std::chrono::steady_clock::time_point{} + t * std::chrono::milliseconds(34);
        if (auto chunk = sender->offer_frame(frame(width, height, t), at); chunk && *chunk) chunks.push_back(**chunk);
    }
    return chunks;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    // A failed create is ignored here; the writes below then fail and the exit code is 1.
    std::filesystem::create_directories(dir, ec);

    const auto packets = camera(64, 48, 4);
    const auto chunks = screen(48, 32, 4);
    // Odd sizes make the stream's header dimensions differ from the encoder's coded size, so the
    // receiver's crop path is exercised.
    const auto odd = screen(33, 17, 2);
    if (packets.size() != 4 || chunks.size() != 4 || odd.size() != 2) {
        std::fprintf(stderr, "encoding failed\n");
        return 1;
    }
    // screen-gap drops chunk 2, so the receiver sees chunk index 3 after index 1 and must discard
    // it unless it is a keyframe.
    const bool ok = write(dir / "camera-64x48", packets) && write(dir / "camera-keyframe", {packets[0]}) &&
                    write(dir / "screen-48x32", chunks) && write(dir / "screen-gap", {chunks[0], chunks[1], chunks[3]}) &&
                    write(dir / "screen-odd-33x17", odd);
    return ok ? 0 : 1;
}
