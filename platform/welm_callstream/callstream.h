// Call video over H.264: the camera encoder and decoder, the screen-share stream sender and
// receiver, and the colour conversion between 8-bit RGBA / BGRA and I420.
//
// Everything here runs on the calling thread and keeps no global state; each object is
// move-only and owns its codec handle. Nothing throws: failures are values.
//
// Frame sizes. H.264 codes 4:2:0 pictures with even sides, and the codec needs at least 16 pixels
// on each side. A frame of any size from 1 x 1 up to the limits below is accepted: it is coded at
// its "coded size" (each side rounded up to even and to at least 16) with the last column and row
// repeated into the padding, so no pixel is lost. `H264Decoder` returns the coded size (640 x 480
// stays 640 x 480); the stream receiver crops back to the size the sender announced.
//
// Colours: BT.601, limited range (Y 16..235, Cb/Cr 16..240); alpha is ignored on the way in and
// 255 on the way out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result/result.h"

namespace welm_callstream {

using Bytes = std::vector<std::uint8_t>;

// Creating a codec or converting a picture failed.
struct Error {
    enum class Kind {
        InvalidSize,       // a side is 0, or the picture is larger than the limits below
        InvalidFrameRate,  // 0 or above kMaxFrameRate
        BufferSize,        // a pixel buffer or plane is shorter than its size and stride need
        Codec,             // OpenH264 refused
    };
    Kind kind = Kind::Codec;
    std::string message;
};

template <class T>
using Result = welm::Expected<T, Error>;

// One frame could not be encoded. `text` is short and lower case ("frame size mismatch: ...").
struct FrameError {
    enum class Kind {
        SizeMismatch,  // the frame is not width x height x 4 bytes
        Codec,         // the encoder failed
    };
    Kind kind = Kind::Codec;
    std::string text;
};

// Largest side and largest area (4096 x 2304) of a coded picture.
inline constexpr std::uint32_t kMaxDimension = 4096;
inline constexpr std::uint64_t kMaxPixels = 4096ull * 2304ull;
inline constexpr std::uint32_t kMaxFrameRate = 120;

// The coded size of one side: rounded up to even, and at least 16.
std::uint32_t coded_dimension(std::uint32_t side);

// ---------------------------------------------------------------------------------------------
// Colour conversion

enum class PixelFormat : std::uint8_t {
    Rgba,  // bytes R, G, B, A
    Bgra,  // bytes B, G, R, A (Cairo's ARGB32 on little-endian machines)
};

// An owned I420 picture: luma `width` x `height` with stride `width`; each chroma plane
// ceil(width / 2) x ceil(height / 2) with stride ceil(width / 2).
struct I420Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes y;
    Bytes u;
    Bytes v;
};

// A borrowed I420 picture with strides (for example a decoder's output). Chroma planes are
// ceil(width / 2) x ceil(height / 2) and share `uv_stride`.
struct I420View {
    std::span<const std::uint8_t> y;
    std::span<const std::uint8_t> u;
    std::span<const std::uint8_t> v;
    std::size_t y_stride = 0;
    std::size_t uv_stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

I420View view_of(const I420Image& image);

// `pixels` holds width x height x 4 bytes in `format`. Each chroma sample is the average of the
// 2 x 2 block it covers (of the pixels that exist, at an odd right or bottom edge).
Result<I420Image> to_i420(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                          PixelFormat format);

// The same into `out`, reusing its buffers. On an error `out` is left as it was.
Result<void> to_i420(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                     PixelFormat format, I420Image& out);

// width x height x 4 bytes in `format`, alpha 255.
Result<Bytes> from_i420(const I420View& image, PixelFormat format);

// ---------------------------------------------------------------------------------------------
// Camera codec: one H.264 packet (Annex B access unit) per frame

// A decoded picture: width x height x 4 bytes in `format`.
struct Picture {
    Bytes pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::Rgba;
};

// Real-time camera encoder: baseline profile, one slice, a keyframe (IDR with SPS and PPS) first
// and then every 2 s of frames, so a decoder that starts late or loses a packet recovers.
class H264Encoder {
public:
    // width x height RGBA frames at `fps` frames per second.
    static Result<H264Encoder> create(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

    H264Encoder(H264Encoder&&) noexcept;
    H264Encoder& operator=(H264Encoder&&) noexcept;
    ~H264Encoder();

    // One RGBA frame of exactly width x height x 4 bytes. Gives a packet, or nothing when the
    // rate control skips the frame.
    welm::Expected<std::optional<Bytes>, FrameError> encode(std::span<const std::uint8_t> rgba);

    std::uint32_t width() const;
    std::uint32_t height() const;

private:
    struct Impl;
    explicit H264Encoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// H.264 decoder for one sender's packets. The codec is created on the first packet; should that
// fail, every packet gives nothing.
class H264Decoder {
public:
    H264Decoder();
    explicit H264Decoder(PixelFormat output);
    H264Decoder(H264Decoder&&) noexcept;
    H264Decoder& operator=(H264Decoder&&) noexcept;
    ~H264Decoder();

    // One packet (Annex B). Gives the picture it completes, or nothing: for an empty packet, a
    // packet without a picture (parameter sets only), a damaged packet or one whose reference
    // pictures were lost (until the next keyframe), and for input that is not H.264.
    std::optional<Picture> decode(std::span<const std::uint8_t> packet);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// Screen-share stream: paced, tuned for screen content, each chunk self-describing
//
// Chunk: a 10-byte little-endian header, then one Annex B access unit.
//   u8 version (1) | u8 flags (bit 0: keyframe; other bits 0) | u32 frame index |
//   u16 width | u16 height
// The frame index counts the chunks of one sender from 0, so a receiver sees a lost chunk as a gap.

inline constexpr std::uint8_t kChunkVersion = 1;
inline constexpr std::size_t kChunkHeaderSize = 10;

struct ChunkHeader {
    bool keyframe = false;
    std::uint32_t frame_index = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// The header of a chunk; none unless the version is 1, the unused flag bits are 0, both sides are
// non-zero and an access unit follows the header.
std::optional<ChunkHeader> parse_chunk_header(std::span<const std::uint8_t> chunk);

class VideoStreamSender {
public:
    // width x height RGBA frames, at most `fps` chunks per second.
    static Result<VideoStreamSender> create(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

    VideoStreamSender(VideoStreamSender&&) noexcept;
    VideoStreamSender& operator=(VideoStreamSender&&) noexcept;
    ~VideoStreamSender();

    // One captured RGBA frame with its capture instant. Gives a chunk; nothing when the frame
    // comes sooner than 1/fps s after the last accepted one (the schedule keeps its phase, so a
    // 60 Hz caller gets every second frame even with jitter) or when the rate control skips it;
    // or an error for a frame of the wrong size or a failing encoder.
    welm::Expected<std::optional<Bytes>, FrameError> offer_frame(std::span<const std::uint8_t> rgba,
                                                                 std::chrono::steady_clock::time_point captured);

    std::uint32_t width() const;
    std::uint32_t height() const;

private:
    struct Impl;
    explicit VideoStreamSender(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Receives one sender's chunks in the order they were sent, some possibly missing. It shows
// nothing until a keyframe; after a gap in the frame indices, or a chunk that fails to decode,
// it drops chunks until the next keyframe instead of showing broken pictures.
class VideoStreamReceiver {
public:
    VideoStreamReceiver();
    VideoStreamReceiver(VideoStreamReceiver&&) noexcept;
    VideoStreamReceiver& operator=(VideoStreamReceiver&&) noexcept;
    ~VideoStreamReceiver();

    // The RGBA pictures completed by this chunk, at the size its header announces. Malformed
    // chunks give nothing and change nothing.
    std::vector<Picture> push(std::span<const std::uint8_t> chunk);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace welm_callstream
