// Per-frame costs at 1280 x 720: the camera encoder and decoder, the screen stream, and the
// colour conversion each of them includes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "welm_callstream/callstream.h"

namespace {

using namespace welm_callstream;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr int kFrames = 60;  // one keyframe period at 30 fps

// A moving picture with texture, so inter frames carry real work.
std::vector<Bytes> make_frames() {
    std::vector<Bytes> frames;
    for (int t = 0; t < kFrames; ++t) {
        // 4 bytes per pixel: 1280 x 720 x 4 = 3,686,400 bytes per frame.
        Bytes pixels(std::size_t{kWidth} * kHeight * 4);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &pixels[4 * (std::size_t{y} * kWidth + x)];
                // Shifting by 6 columns per frame moves the whole picture sideways from one frame
                // to the next.
                const std::uint32_t u = x + 6 * t;
                // The divisor 1640 exceeds the largest u, 1279 + 6 x 59 = 1633, so the red ramp
                // peaks at 253 and never wraps.
                p[0] = static_cast<std::uint8_t>(u * 255 / (kWidth + 6 * kFrames));
                p[1] = static_cast<std::uint8_t>((y * 3 + (u / 8) * 17) & 0xff);
                // A checkerboard of 32-pixel squares, with blue at 200 or 60.
                p[2] = static_cast<std::uint8_t>(((u / 32 + y / 32) & 1) ? 200 : 60);
                p[3] = 255;
            }
        }
        frames.push_back(std::move(pixels));
    }
    return frames;
}

const std::vector<Bytes>& frames() {
    // Built once on first use and shared by all the benchmarks.
    static const std::vector<Bytes> cached = make_frames();
    return cached;
}

void BM_CameraEncode720p(benchmark::State& state) {
    // Builds the frames before timing starts, so the first timed iteration does not pay for them.
    frames();
    auto encoder = H264Encoder::create(kWidth, kHeight, 30);
    // Skips the benchmark with the codec's message when the encoder cannot be created.
    if (!encoder) return state.SkipWithError(encoder.error().message.c_str());
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
        auto packet = encoder->encode(frames()[i++ % kFrames]);
        // Counts only frames that encoded and were not skipped by rate control.
        if (packet && *packet) bytes += (*packet)->size();
        benchmark::DoNotOptimize(packet);
    }
    // Averaged over every iteration, skipped frames included.
    state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}
BENCHMARK(BM_CameraEncode720p)->Unit(benchmark::kMillisecond);

void BM_CameraDecode720p(benchmark::State& state) {
    auto encoder = H264Encoder::create(kWidth, kHeight, 30);
    if (!encoder) return state.SkipWithError(encoder.error().message.c_str());
    std::vector<Bytes> packets;
    for (const Bytes& frame : frames()) {
        // Packets are encoded before timing, so only decoding is measured; skipped frames leave no
        // packet.
        if (auto packet = encoder->encode(frame); packet && *packet) packets.push_back(**packet);
    }
    H264Decoder decoder;
    std::size_t i = 0;
    for (auto _ : state) {
        auto picture = decoder.decode(packets[i++ % packets.size()]);  // wraps at the keyframe
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_CameraDecode720p)->Unit(benchmark::kMillisecond);

void BM_ScreenSend720p(benchmark::State& state) {
    frames();
    auto sender = VideoStreamSender::create(kWidth, kHeight, 30);
    if (!sender) return state.SkipWithError(sender.error().message.c_str());
    auto at = std::chrono::steady_clock::time_point{};
    std::size_t i = 0;
    for (auto _ : state) {
        // 34 ms is longer than the 33.3 ms between frames at 30 fps, so the sender's pacing never
        // drops a frame.
        at += std::chrono::milliseconds(34);  // every frame is due
        auto chunk = sender->offer_frame(frames()[i++ % kFrames], at);
        benchmark::DoNotOptimize(chunk);
    }
}
BENCHMARK(BM_ScreenSend720p)->Unit(benchmark::kMillisecond);

void BM_ScreenReceive720p(benchmark::State& state) {
    auto sender = VideoStreamSender::create(kWidth, kHeight, 30);
    if (!sender) return state.SkipWithError(sender.error().message.c_str());
    std::vector<Bytes> chunks;
    auto at = std::chrono::steady_clock::time_point{};
    for (const Bytes& frame : frames()) {
        at += std::chrono::milliseconds(34);
        if (auto chunk = sender->offer_frame(frame, at); chunk && *chunk) chunks.push_back(**chunk);
    }
    VideoStreamReceiver receiver;
    std::size_t i = 0;
    for (auto _ : state) {
        // Each pass starts at the keyframe again; the receiver sees a restarted sender.
        auto pictures = receiver.push(chunks[i++ % chunks.size()]);
        benchmark::DoNotOptimize(pictures);
    }
}
BENCHMARK(BM_ScreenReceive720p)->Unit(benchmark::kMillisecond);

void BM_RgbaToI420_720p(benchmark::State& state) {
    frames();
    // Reused across iterations, so after the first pass to_i420 writes into buffers that are
    // already sized.
    I420Image image;
    for (auto _ : state) {
        auto done = to_i420(frames()[0], kWidth, kHeight, PixelFormat::Rgba, image);
        benchmark::DoNotOptimize(done);
        // Keeps the writes into the reused planes from being optimised away.
        benchmark::DoNotOptimize(image.y.data());
    }
}
BENCHMARK(BM_RgbaToI420_720p)->Unit(benchmark::kMillisecond);

void BM_I420ToRgba_720p(benchmark::State& state) {
    // Converted once outside the timed loop, so only the way back is measured.
    const auto image = to_i420(frames()[0], kWidth, kHeight, PixelFormat::Rgba);
    for (auto _ : state) {
        auto pixels = from_i420(view_of(*image), PixelFormat::Rgba);
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_I420ToRgba_720p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
