/*
 * Tests the media frame byte form. Decoding must refuse every malformed or inconsistent input, and
 * encoding must write little-endian fields in a fixed order and refuse any frame that would not
 * decode. Round trips are checked at the size limits, and timestamps are shown to travel as whole
 * milliseconds. RawForm assembles byte forms field by field, so length fields can be made to
 * disagree with the bytes that follow.
 */
#include "media/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace chat {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// A byte form put together field by field, with lengths that may lie about what follows.
struct RawForm {
    // The defaults form a valid Camera frame (kind 1), whose 1500 ms decode as {1, 500'000'000}.
    std::uint8_t kind = 1;
    std::uint64_t seq = 7;
    std::uint64_t millis = 1500;
    std::string sender = "u_alice";
    std::optional<std::uint16_t> sender_len = std::nullopt;  // default: the sender's real length
    Bytes payload = {0xde, 0xad, 0xbe, 0xef};
    std::optional<std::uint32_t> payload_len = std::nullopt;  // default: the payload's real length

    // Layout: kind 1 byte, seq 8, milliseconds 8, sender length 2, sender, payload length 4,
    // payload. The fixed part is 23 bytes, so the default form is 23 + 7 + 4 = 34 bytes.
    Bytes bytes() const {
        Bytes out;
        // Low byte first: a value of 0x0102 at width 2 becomes 0x02, 0x01.
        auto put = [&out](std::uint64_t value, int width) {
            for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        };
        put(kind, 1);
        put(seq, 8);
        put(millis, 8);
        put(sender_len.value_or(static_cast<std::uint16_t>(sender.size())), 2);
        out.insert(out.end(), sender.begin(), sender.end());
        put(payload_len.value_or(static_cast<std::uint32_t>(payload.size())), 4);
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
};

// Used only to shorten a valid form to `size` bytes.
Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes plus_one(Bytes bytes) {
    bytes.push_back(0);
    return bytes;
}

// seq is always 3; the timestamp defaults to zero.
MediaFrame frame_of(MediaKind kind, std::string sender, Bytes payload, MediaTimestamp time = {}) {
    return MediaFrame{.kind = kind, .seq = 3, .timestamp = time, .sender = std::move(sender),
                      .payload = std::move(payload)};
}

TEST(MediaFrameDecode, RefusesEveryMalformedByteForm) {
    const Bytes valid = RawForm{}.bytes();
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // A cut to 18 bytes keeps kind, seq and milliseconds (17) plus one byte of the two-byte sender
    // length. 19 + 7 + 3 keeps the header through the sender length, the 7 sender bytes and 3 of
    // the 4 payload length bytes. 2'097'153 is one byte over the largest payload. Payload length 3
    // against 4 bytes leaves a trailing byte; 5 runs past the end.
    const std::vector<Case> cases = {
        {"empty input", {}},
        {"kind 3", RawForm{.kind = 3}.bytes()},
        {"kind 255", RawForm{.kind = 255}.bytes()},
        {"shorter than the sender length field", cut(valid, 18)},
        {"sender length past the end", RawForm{.sender_len = 200}.bytes()},
        {"sender not UTF-8", RawForm{.sender = "u_\xff\xfe"}.bytes()},
        {"sender over-long UTF-8", RawForm{.sender = "u_\xc0\x80"}.bytes()},
        {"sender cut inside a character", RawForm{.sender = "u_\xc3"}.bytes()},
        {"empty sender", RawForm{.sender = ""}.bytes()},
        {"257-byte sender", RawForm{.sender = std::string(257, 'a')}.bytes()},
        {"payload length cut short", cut(valid, 19 + 7 + 3)},
        {"payload length over the limit", RawForm{.payload_len = 2'097'153}.bytes()},
        {"payload length past the end", RawForm{.payload_len = 5}.bytes()},
        {"last byte cut off", cut(valid, valid.size() - 1)},
        {"one trailing byte", plus_one(valid)},
        {"payload length short of the bytes", RawForm{.payload_len = 3}.bytes()},
    };
    // Without this, every refusal below could pass merely because decoding always fails.
    ASSERT_TRUE(decode_media_frame(valid).has_value());
    for (const auto& c : cases) {
        EXPECT_FALSE(decode_media_frame(c.bytes).has_value()) << c.what;
    }
}

TEST(MediaFrameDecode, ReadsEveryFieldOfAWellFormedByteForm) {
    struct Case {
        const char* what;
        RawForm form;
        MediaTimestamp time;
    };
    // kU64Max milliseconds split into kU64Max / 1000 seconds and a remainder of 615 ms, since
    // kU64Max ends in 615; hence 615'000'000 ns.
    const std::vector<Case> cases = {
        {"camera", RawForm{}, {1, 500'000'000}},
        {"microphone, empty payload", RawForm{.kind = 0, .payload = {}}, {1, 500'000'000}},
        {"screen, multi-byte sender", RawForm{.kind = 2, .sender = "u_\xc3\xa9t\xe2\x82\xac"}, {1, 500'000'000}},
        {"256-byte sender", RawForm{.sender = std::string(256, 'z')}, {1, 500'000'000}},
        {"largest millisecond count", RawForm{.seq = kU64Max, .millis = kU64Max},
         {kU64Max / 1000, 615'000'000}},
    };
    for (const auto& c : cases) {
        auto frame = decode_media_frame(c.form.bytes());
        ASSERT_TRUE(frame.has_value()) << c.what;
        // Kind bytes map to 0 Microphone, 1 Camera, 2 Screen; 3 and 255 are refused above.
        EXPECT_EQ(frame->kind, static_cast<MediaKind>(c.form.kind)) << c.what;
        EXPECT_EQ(frame->seq, c.form.seq) << c.what;
        EXPECT_EQ(frame->timestamp, c.time) << c.what;
        EXPECT_EQ(frame->sender, c.form.sender) << c.what;
        EXPECT_EQ(frame->payload, c.form.payload) << c.what;
    }
}

TEST(MediaFrameEncode, WritesTheFieldsLittleEndianInOrder) {
    MediaFrame frame{.kind = MediaKind::Screen,
                     .seq = 0x0102030405060708,
                     .timestamp = MediaTimestamp::from_millis(0x1112131415161718),
                     .sender = "u_a",
                     .payload = {0xaa, 0xbb}};
    // Each multi-byte field appears least significant byte first.
    const Bytes expected = {
        0x02,                                            // kind
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // seq
        0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // milliseconds
        0x03, 0x00, 'u', '_', 'a',                       // sender
        0x02, 0x00, 0x00, 0x00, 0xaa, 0xbb,              // payload
    };
    EXPECT_EQ(encode_media_frame(frame), expected);
}

TEST(MediaFrameEncode, RoundTripsAtTheSizeLimits) {
    const std::vector<MediaFrame> frames = {
        frame_of(MediaKind::Microphone, "u_bob", {1, 2, 3}, {0, 20'000'000}),
        frame_of(MediaKind::Camera, "u_bob", Bytes(1000, 0x5a), {12, 345'000'000}),
        frame_of(MediaKind::Screen, std::string(256, 'x'), {}),
        frame_of(MediaKind::Screen, "u_bob", Bytes(kMaxMediaPayloadBytes, 0x11)),
    };
    for (const auto& frame : frames) {
        auto bytes = encode_media_frame(frame);
        ASSERT_TRUE(bytes.has_value());
        // From the 279-byte check below, kMediaFrameFixedBytes is 23: 279 − 256 sender bytes.
        EXPECT_EQ(bytes->size(), kMediaFrameFixedBytes + frame.sender.size() + frame.payload.size());
        EXPECT_EQ(decode_media_frame(*bytes), frame);
    }

    // A 256-byte sender with an empty payload: 279 bytes ending in the four zero bytes of n.
    auto widest_empty = encode_media_frame(frames[2]);
    ASSERT_EQ(widest_empty->size(), 279u);
    EXPECT_EQ(Bytes(widest_empty->end() - 4, widest_empty->end()), Bytes(4, 0));
    // 2'097'431 = 23 fixed + 256 sender + 2'097'152, the largest payload that the refused
    // 2'097'153 exceeds by one.
    EXPECT_EQ(kMaxMediaFrameBytes, 2'097'431u);
}

TEST(MediaFrameEncode, RefusesWhatWouldNotDecode) {
    // Both overflow cases exceed what 64-bit milliseconds hold: one more second than kU64Max /
    // 1000, or 616 ms where only 615 remain.
    const std::vector<std::pair<const char*, MediaFrame>> invalid = {
        {"empty sender", frame_of(MediaKind::Camera, "", {1})},
        {"257-byte sender", frame_of(MediaKind::Camera, std::string(257, 'x'), {1})},
        {"sender not UTF-8", frame_of(MediaKind::Camera, "u_\xff", {1})},
        {"payload one byte over", frame_of(MediaKind::Screen, "u_a", Bytes(kMaxMediaPayloadBytes + 1))},
        {"milliseconds overflow by seconds", frame_of(MediaKind::Camera, "u_a", {}, {kU64Max / 1000 + 1, 0})},
        {"milliseconds overflow by nanoseconds", frame_of(MediaKind::Camera, "u_a", {}, {kU64Max / 1000, 616'000'000})},
    };
    for (const auto& [what, frame] : invalid) {
        EXPECT_FALSE(validate_media_frame(frame)) << what;
        EXPECT_FALSE(encode_media_frame(frame).has_value()) << what;
    }

    // The same oversized payload as a byte form does not decode either.
    RawForm oversized{.payload = Bytes(kMaxMediaPayloadBytes + 1, 0x11)};
    EXPECT_FALSE(decode_media_frame(oversized.bytes()).has_value());
}

TEST(MediaFrameEncode, TimestampsTravelAsWholeMilliseconds) {
    struct Case {
        MediaTimestamp sent;
        std::uint64_t millis;
        MediaTimestamp received;
    };
    // to_millis drops sub-millisecond nanoseconds, so {1, 999'999} sends 1000 and returns {1, 0}.
    // At the top, 615'999'999 ns truncates to 615 ms and still fits, unlike 616'000'000.
    const std::vector<Case> cases = {
        {{1, 999'999}, 1000, {1, 0}},
        {{1, 999'999'999}, 1999, {1, 999'000'000}},
        {{0, 363'000'000}, 363, {0, 363'000'000}},
        {{kU64Max / 1000, 615'999'999}, kU64Max, {kU64Max / 1000, 615'000'000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sent.to_millis(), c.millis);
        auto bytes = encode_media_frame(frame_of(MediaKind::Microphone, "u_a", {}, c.sent));
        ASSERT_TRUE(bytes.has_value());
        auto back = decode_media_frame(*bytes);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->timestamp, c.received);
    }
}

TEST(MediaKind, HasItsLabels) {
    EXPECT_EQ(media_kind_label(MediaKind::Microphone), "Microphone");
    EXPECT_EQ(media_kind_label(MediaKind::Camera), "Camera");
    EXPECT_EQ(media_kind_label(MediaKind::Screen), "Screen sharing");
}

}  // namespace
}  // namespace chat
