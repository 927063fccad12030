/*
 * Turns media frames into the byte form laid out in frame.h and back, and converts timestamps
 * between seconds plus nanoseconds and whole milliseconds. Encoding validates the frame first,
 * then appends the fields in layout order through the little-endian helpers. Decoding checks each
 * length against the input before reading at it, rebuilds the frame and runs the same validation.
 * Because the size must match exactly and milliseconds survive from_millis and to_millis
 * unchanged, a decoded frame encodes back to the same bytes.
 */
#include "media/frame.h"

#include <limits>

#include "utf8/utf8.h"

namespace chat {

namespace {

constexpr std::uint64_t kMillisPerSec = 1000;
constexpr std::uint32_t kNanosPerMilli = 1'000'000;
constexpr std::size_t kSenderOffset = 19;  // kind 1 + seq 8 + millis 8 + sender length 2
// Screen's value, 2; any higher kind byte is rejected.
constexpr std::size_t kMaxKind = static_cast<std::size_t>(MediaKind::Screen);

template <class T>
void put_le(Bytes& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Low byte first: a 16-bit 0x0102 appends 0x02 and then 0x01.
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

template <class T>
T get_le(std::span<const std::uint8_t> bytes, std::size_t offset) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Casting to T before the shift keeps a shift of up to 56 from being done on int. The
        // caller must make sure offset plus sizeof(T) lies within bytes.
        value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
    }
    return value;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    // A view over the same bytes, valid only while they live.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string_view media_kind_label(MediaKind kind) {
    switch (kind) {
        case MediaKind::Microphone: return "Microphone";
        case MediaKind::Camera: return "Camera";
        case MediaKind::Screen: return "Screen sharing";
    }
    // Reached only for a value outside the three enumerators.
    return "Media";
}

MediaTimestamp MediaTimestamp::from_millis(std::uint64_t millis) {
    // Example: 1234 ms gives 1 s and 234 × 1,000,000 = 234,000,000 ns. The remainder is below
    // 1000, so the product stays under 10^9 and fits 32 bits.
    return {millis / kMillisPerSec, static_cast<std::uint32_t>(millis % kMillisPerSec) * kNanosPerMilli};
}

std::optional<std::uint64_t> MediaTimestamp::to_millis() const {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // secs × 1000 overflows exactly when secs exceeds max / 1000, so that case is tested before
    // multiplying; the added part is then checked against the room left.
    if (secs > kMax / kMillisPerSec) return std::nullopt;
    const std::uint64_t whole = secs * kMillisPerSec;
    const std::uint64_t part = nanos / kNanosPerMilli;
    if (part > kMax - whole) return std::nullopt;
    return whole + part;
}

bool validate_media_frame(const MediaFrame& frame) {
    // The sender is text: a byte form whose sender is not UTF-8 would never decode.
    return !frame.sender.empty() && frame.sender.size() <= kMaxMediaSenderBytes &&
           welm::utf8::is_valid(frame.sender) && frame.payload.size() <= kMaxMediaPayloadBytes &&
           frame.timestamp.to_millis().has_value();
}

std::optional<Bytes> encode_media_frame(const MediaFrame& frame) {
    if (!validate_media_frame(frame)) return std::nullopt;
    Bytes out;
    // Reserves the exact size, 23 + L + n.
    out.reserve(kMediaFrameFixedBytes + frame.sender.size() + frame.payload.size());
    out.push_back(static_cast<std::uint8_t>(frame.kind));
    put_le<std::uint64_t>(out, frame.seq);
    put_le<std::uint64_t>(out, *frame.timestamp.to_millis());
    // The casts cannot truncate: validation capped the sender at 256 bytes and the payload at
    // 2,097,152.
    put_le<std::uint16_t>(out, static_cast<std::uint16_t>(frame.sender.size()));
    out.insert(out.end(), frame.sender.begin(), frame.sender.end());
    put_le<std::uint32_t>(out, static_cast<std::uint32_t>(frame.payload.size()));
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    return out;
}

std::optional<MediaFrame> decode_media_frame(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    if (bytes[0] > kMaxKind) return std::nullopt;
    // Kind, seq, millis and the 2-byte sender length need the first 19 bytes.
    if (bytes.size() < kSenderOffset) return std::nullopt;
    const std::size_t sender_len = get_le<std::uint16_t>(bytes, 17);
    if (kSenderOffset + sender_len > bytes.size()) return std::nullopt;
    const auto seq = get_le<std::uint64_t>(bytes, 1);
    const auto millis = get_le<std::uint64_t>(bytes, 9);
    const auto sender = bytes.subspan(kSenderOffset, sender_len);
    if (!welm::utf8::is_valid(as_text(sender))) return std::nullopt;
    if (sender_len == 0 || sender_len > kMaxMediaSenderBytes) return std::nullopt;
    // payload_offset is 23 + L, past the 4-byte payload length, so the next check also proves that
    // length field is present before it is read at 19 + L.
    const std::size_t payload_offset = kMediaFrameFixedBytes + sender_len;
    if (payload_offset > bytes.size()) return std::nullopt;
    const std::size_t payload_len = get_le<std::uint32_t>(bytes, kSenderOffset + sender_len);
    if (payload_len > kMaxMediaPayloadBytes) return std::nullopt;
    if (payload_offset + payload_len > bytes.size()) return std::nullopt;
    // Trailing bytes are refused: with L = 3 and n = 5 the input must be exactly 31 bytes.
    if (payload_offset + payload_len != bytes.size()) return std::nullopt;

    const auto payload = bytes.subspan(payload_offset, payload_len);
    MediaFrame frame{
        .kind = static_cast<MediaKind>(bytes[0]),
        .seq = seq,
        .timestamp = MediaTimestamp::from_millis(millis),
        .sender = std::string(as_text(sender)),
        .payload = Bytes(payload.begin(), payload.end()),
    };
    // Rechecks the rebuilt frame, so the decoder accepts only frames the encoder would accept.
    if (!validate_media_frame(frame)) return std::nullopt;
    return frame;
}

}  // namespace chat
