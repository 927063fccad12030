// The screen-share stream: paced chunks with a small header, and the receiver that only shows
// pictures decoded from an unbroken run since a keyframe.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "welm_callstream/callstream.h"
#include "welm_callstream/codec_core.h"

namespace welm_callstream {

namespace {

// Bit 0 of the second header byte marks a keyframe; parse_chunk_header rejects any other bit being
// set.
constexpr std::uint8_t kKeyframeFlag = 0x01;

// The header fields are little-endian; get_u16 and get_u32 read them back the same way.
void put_u16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}
void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint16_t get_u16(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }
std::uint32_t get_u32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
           (std::uint32_t{in[3]} << 24);
}

}  // namespace

// Layout: byte 0 version, byte 1 flags, bytes 2 to 5 frame index, 6 and 7 width, 8 and 9 height.
// The chunk must be strictly longer than kChunkHeaderSize, so a header with no payload is
// rejected, as is a zero width or height.
std::optional<ChunkHeader> parse_chunk_header(std::span<const std::uint8_t> chunk) {
    if (chunk.size() <= kChunkHeaderSize) return std::nullopt;
    if (chunk[0] != kChunkVersion || (chunk[1] & ~kKeyframeFlag) != 0) return std::nullopt;
    ChunkHeader header;
    header.keyframe = (chunk[1] & kKeyframeFlag) != 0;
    header.frame_index = get_u32(chunk.data() + 2);
    header.width = get_u16(chunk.data() + 6);
    header.height = get_u16(chunk.data() + 8);
    if (header.width == 0 || header.height == 0) return std::nullopt;
    return header;
}

// ---------------------------------------------------------------------------------------------

struct VideoStreamSender::Impl {
    detail::EncoderCore core;
    std::chrono::steady_clock::duration interval;
    std::optional<std::chrono::steady_clock::time_point> first;  // the first accepted frame
    std::chrono::steady_clock::time_point next_due{};
    // Advances only when a chunk is actually produced, so dropped or skipped frames leave no gap
    // in the indices.
    std::uint32_t next_index = 0;
};

VideoStreamSender::VideoStreamSender(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoStreamSender::VideoStreamSender(VideoStreamSender&&) noexcept = default;
VideoStreamSender& VideoStreamSender::operator=(VideoStreamSender&&) noexcept = default;
VideoStreamSender::~VideoStreamSender() = default;

Result<VideoStreamSender> VideoStreamSender::create(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    auto core = detail::EncoderCore::create(width, height, fps, detail::Content::Screen);
    if (!core) return welm::unexpected(std::move(core).error());
    // EncoderCore::create has already rejected fps 0, so this division is safe; 30 fps gives an
    // interval of 33,333,333 ns.
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(1'000'000'000 / fps));
    return VideoStreamSender(std::make_unique<Impl>(Impl{std::move(*core), interval, std::nullopt, {}, 0}));
}

// Paces, encodes and wraps one frame in a chunk header. It returns an empty optional when the
// frame is early or the encoder skips it.
welm::Expected<std::optional<Bytes>, FrameError> VideoStreamSender::offer_frame(
    std::span<const std::uint8_t> rgba, std::chrono::steady_clock::time_point captured) {
    if (!impl_) return welm::unexpected(FrameError{FrameError::Kind::Codec, "stream sender was moved away"});
    Impl& s = *impl_;
    const std::size_t expected = std::size_t{s.core.width()} * s.core.height() * 4;
    if (rgba.size() != expected) {
        return welm::unexpected(FrameError{FrameError::Kind::SizeMismatch,
                                           "frame size mismatch: expected " + std::to_string(expected) +
                                               " bytes, got " + std::to_string(rgba.size())});
    }

    // Pacing: a frame is due at next_due; the next slot follows one interval later, unless the
    // caller has fallen a whole interval behind, when the schedule restarts from now.
    if (s.first) {
        // An early frame is dropped before encoding and does not change the pacing state.
        if (captured < s.next_due) return std::optional<Bytes>{};
        // With a 33.33 ms interval and next_due at 66.67: a frame captured at 70 lags by 3.33 ms,
        // so the next slot is 100; a frame captured at 110 lags by a whole interval or more, so
        // the next slot becomes 143.33.
        s.next_due = captured - s.next_due >= s.interval ? captured + s.interval : s.next_due + s.interval;
    } else {
        // The first frame offered is always accepted and anchors the timestamps.
        s.first = captured;
        s.next_due = captured + s.interval;
    }

    const auto timestamp =
        std::chrono::duration_cast<std::chrono::milliseconds>(captured - *s.first).count();
    auto frame = s.core.encode(rgba, timestamp);
    if (!frame) return welm::unexpected(std::move(frame).error());
    // The pacing state has already advanced, but no index is used for a skipped frame.
    if (!*frame) return std::optional<Bytes>{};

    const detail::EncodedFrame& encoded = **frame;
    Bytes chunk(kChunkHeaderSize + encoded.data.size());
    chunk[0] = kChunkVersion;
    chunk[1] = encoded.keyframe ? kKeyframeFlag : 0;
    put_u32(chunk.data() + 2, s.next_index++);
    put_u16(chunk.data() + 6, static_cast<std::uint16_t>(s.core.width()));
    put_u16(chunk.data() + 8, static_cast<std::uint16_t>(s.core.height()));
    std::copy(encoded.data.begin(), encoded.data.end(), chunk.begin() + kChunkHeaderSize);
    return std::optional<Bytes>(std::move(chunk));
}

std::uint32_t VideoStreamSender::width() const { return impl_->core.width(); }
std::uint32_t VideoStreamSender::height() const { return impl_->core.height(); }

// ---------------------------------------------------------------------------------------------

struct VideoStreamReceiver::Impl {
    detail::DecoderCore decoder;
    // The index of the last chunk accepted for decoding, which is empty until one arrives.
    std::optional<std::uint32_t> last_index;
    // Starts true, so the first chunk decoded must be a keyframe.
    bool need_keyframe = true;
};

VideoStreamReceiver::VideoStreamReceiver() : impl_(std::make_unique<Impl>()) {}
VideoStreamReceiver::VideoStreamReceiver(VideoStreamReceiver&&) noexcept = default;
VideoStreamReceiver& VideoStreamReceiver::operator=(VideoStreamReceiver&&) noexcept = default;
VideoStreamReceiver::~VideoStreamReceiver() = default;

std::vector<Picture> VideoStreamReceiver::push(std::span<const std::uint8_t> chunk) {
    std::vector<Picture> pictures;
    if (!impl_) return pictures;
    Impl& r = *impl_;
    const auto header = parse_chunk_header(chunk);
    if (!header) return pictures;

    // A chunk that follows the last one directly may build on it; anything else (a gap, a repeat,
    // a restarted sender) needs a keyframe.
    const bool follows = r.last_index && header->frame_index == *r.last_index + 1;
    // Example: after chunks 0 (keyframe) and 1, chunk 3 does not follow, so it is dropped and the
    // stream waits for the next keyframe.
    if (!header->keyframe && (r.need_keyframe || !follows)) {
        r.need_keyframe = true;
        return pictures;
    }
    // The index is recorded before decoding, so even a chunk that fails to decode fixes the index
    // the next chunk must follow.
    r.last_index = header->frame_index;

    Picture picture;
    // Only the payload after the header goes to the decoder, and the picture is cropped to the
    // header's dimensions.
    switch (r.decoder.decode(chunk.subspan(kChunkHeaderSize), PixelFormat::Rgba,
                             std::pair<std::uint32_t, std::uint32_t>{header->width, header->height}, picture)) {
        case detail::DecodeStatus::Picture:
            r.need_keyframe = false;
            pictures.push_back(std::move(picture));
            break;
        // A clean packet without a picture still counts as a valid link in the chain.
        case detail::DecodeStatus::NoPicture:
            r.need_keyframe = false;
            break;
        // After a decode failure, nothing is shown until a keyframe decodes cleanly.
        case detail::DecodeStatus::Failed:
            r.need_keyframe = true;
            break;
    }
    return pictures;
}

}  // namespace welm_callstream
