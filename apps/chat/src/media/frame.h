// One unit of call media and its byte form on the wire.
//
// Byte form, integers little-endian, no padding, version, magic or checksum:
//   offset 0       1 byte   kind (0, 1 or 2)
//   offset 1       8 bytes  seq
//   offset 9       8 bytes  timestamp in whole milliseconds
//   offset 17      2 bytes  L, the sender's length in bytes
//   offset 19      L bytes  sender, UTF-8, no terminator
//   offset 19 + L  4 bytes  n, the payload's length in bytes
//   offset 23 + L  n bytes  payload
// The total is exactly 23 + L + n bytes; inside a stream, the stream's own framing gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

enum class MediaKind : std::uint8_t {
    Microphone = 0,  // one Opus packet, 48 kHz, one channel
    Camera = 1,      // one H.264 packet of the 640 × 480 camera stream
    Screen = 2,      // one chunk of the screen-share stream
};

inline constexpr MediaKind kMediaKinds[] = {MediaKind::Microphone, MediaKind::Camera,
                                            MediaKind::Screen};

// "Microphone", "Camera", "Screen sharing".
std::string_view media_kind_label(MediaKind kind);

// A duration the sender attaches to a frame: whole seconds plus nanoseconds below one second.
struct MediaTimestamp {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    // The duration of a whole number of milliseconds.
    static MediaTimestamp from_millis(std::uint64_t millis);
    // Whole milliseconds, sub-millisecond parts cut off; none when they overflow 64 bits.
    std::optional<std::uint64_t> to_millis() const;

    bool operator==(const MediaTimestamp&) const = default;
};

using Bytes = std::vector<std::uint8_t>;

// A frame owns its sender and payload and moves by value.
struct MediaFrame {
    MediaKind kind = MediaKind::Microphone;
    std::uint64_t seq = 0;  // one counter per sender, shared by the three kinds
    MediaTimestamp timestamp;
    std::string sender;  // the sending participant's user id
    Bytes payload;

    bool operator==(const MediaFrame&) const = default;
};

inline constexpr std::size_t kMaxMediaSenderBytes = 256;
inline constexpr std::size_t kMaxMediaPayloadBytes = 2'097'152;
inline constexpr std::size_t kMediaFrameFixedBytes = 23;
inline constexpr std::size_t kMaxMediaFrameBytes =
    kMediaFrameFixedBytes + kMaxMediaSenderBytes + kMaxMediaPayloadBytes;  // 2,097,431

// True when the sender is UTF-8 of 1 to 256 bytes, the payload at most 2,097,152 bytes, and the
// timestamp fits in 64 bits as whole milliseconds.
bool validate_media_frame(const MediaFrame& frame);

// The byte form, or none when the frame does not validate.
std::optional<Bytes> encode_media_frame(const MediaFrame& frame);

// The frame of a byte form; none for anything that is not exactly one valid byte form.
std::optional<MediaFrame> decode_media_frame(std::span<const std::uint8_t> bytes);

}  // namespace chat
