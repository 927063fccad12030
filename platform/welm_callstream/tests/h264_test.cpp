/*
 * Tests H264Encoder and H264Decoder together. encode returns a result holding an optional packet,
 * and decode gives a picture or nothing. Round trips must keep size and quality, and a BGRA
 * decoder must give the same bytes with red and blue swapped. Junk must be refused while the
 * decoder stays usable, and a late decoder starts only at a keyframe. The tests also cover the
 * limits of create with the coded sizes it chooses, and the error for a frame of the wrong size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "welm_callstream/callstream.h"
#include "welm_callstream/tests/frames.h"

namespace welm_callstream {
namespace {

using testing::make_frame;
using testing::make_gradient;
using testing::psnr;

// Encodes `count` moving frames; every frame gives a packet at these sizes and rates.
std::vector<Bytes> encode_frames(H264Encoder& encoder, int count) {
    std::vector<Bytes> packets;
    for (int t = 0; t < count; ++t) {
        auto packet = encoder.encode(make_frame(encoder.width(), encoder.height(), t));
        // error() is read only when the result failed; on success the message is empty.
        EXPECT_TRUE(packet) << (packet ? "" : packet.error().text);
        // Only successful results that carry a packet are kept, so the vector can be shorter than
        // `count`; callers assert its size.
        if (packet && *packet) packets.push_back(std::move(**packet));
    }
    return packets;
}

TEST(H264, RoundTripKeepsSizeAndQuality) {
    auto encoder = H264Encoder::create(640, 480, 30);
    ASSERT_TRUE(encoder) << encoder.error().message;
    H264Decoder decoder;
    for (int t = 0; t < 10; ++t) {
        const Bytes frame = make_frame(640, 480, t);
        auto packet = encoder->encode(frame);
        ASSERT_TRUE(packet) << packet.error().text;
        // The result succeeded; this checks that it also holds a packet rather than none.
        ASSERT_TRUE(*packet);
        ASSERT_FALSE((*packet)->empty());
        auto picture = decoder.decode(**packet);
        ASSERT_TRUE(picture) << "frame " << t;
        EXPECT_EQ(picture->width, 640u);
        EXPECT_EQ(picture->height, 480u);
        EXPECT_EQ(picture->format, PixelFormat::Rgba);
        ASSERT_EQ(picture->pixels.size(), 640u * 480 * 4);
        // At least 38 dB over the colour channels for every one of the 10 frames.
        EXPECT_GT(psnr(frame, picture->pixels, 640, 480), 38.0) << "frame " << t;
    }
}

TEST(H264, BgraDecoderGivesTheSamePictureWithRedAndBlueSwapped) {
    auto encoder = H264Encoder::create(64, 48, 30);
    ASSERT_TRUE(encoder);
    const auto packets = encode_frames(*encoder, 3);
    H264Decoder rgba;
    H264Decoder bgra(PixelFormat::Bgra);
    for (const Bytes& packet : packets) {
        auto a = rgba.decode(packet);
        auto b = bgra.decode(packet);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->format, PixelFormat::Bgra);
        ASSERT_EQ(a->pixels.size(), b->pixels.size());
        for (std::size_t i = 0; i < a->pixels.size(); i += 4) {
            // RGBA byte i is red, which a BGRA picture holds at byte i + 2; green stays at i + 1
            // and alpha is 255 in both.
            ASSERT_EQ(a->pixels[i], b->pixels[i + 2]);
            ASSERT_EQ(a->pixels[i + 1], b->pixels[i + 1]);
            ASSERT_EQ(a->pixels[i + 2], b->pixels[i]);
            ASSERT_EQ(b->pixels[i + 3], 255);
        }
    }
}

TEST(H264, JunkGivesNoPictureAndLeavesTheDecoderUsable) {
    auto encoder = H264Encoder::create(64, 48, 30);
    ASSERT_TRUE(encoder);
    const auto packets = encode_frames(*encoder, 3);
    ASSERT_EQ(packets.size(), 3u);
    // The stream's first packet is the one every case below ends with, as a keyframe the decoder
    // can start from.
    const Bytes& idr = packets[0];

    Bytes start_code_then_junk{0, 0, 0, 1, 0x65};
    // Padded to 300 bytes with one repeated filler byte after the first five.
    start_code_then_junk.resize(300, 0xa7);
    struct Case {
        const char* name;
        Bytes packet;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"repeated bytes", Bytes(200, 0x5a)},
        {"start code then junk", start_code_then_junk},
        {"truncated keyframe", Bytes(idr.begin(), idr.begin() + static_cast<long>(idr.size() / 2))},
        {"inter frame without its references", packets[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder per case, so no case sees reference frames left by another.
        H264Decoder fresh;
        EXPECT_FALSE(fresh.decode(c.packet));
        // The same decoder still starts at the next keyframe.
        EXPECT_TRUE(fresh.decode(idr));
    }
}

TEST(H264, KeyframesRecurEveryTwoSecondsSoALateDecoderStarts) {
    auto encoder = H264Encoder::create(64, 48, 30);
    ASSERT_TRUE(encoder);
    const auto packets = encode_frames(*encoder, 62);
    ASSERT_EQ(packets.size(), 62u);

    H264Decoder joins_mid_gop;
    // At 30 frames a second, two seconds is 60 frames, so packets 30 and 31 lie between keyframes
    // 0 and 60 and build on pictures this decoder never saw.
    EXPECT_FALSE(joins_mid_gop.decode(packets[30]));
    EXPECT_FALSE(joins_mid_gop.decode(packets[31]));

    H264Decoder joins_at_keyframe;
    // Packet 60 is the next keyframe, and 61 builds only on it.
    EXPECT_TRUE(joins_at_keyframe.decode(packets[60]));
    EXPECT_TRUE(joins_at_keyframe.decode(packets[61]));
}

TEST(H264, EncoderSettingsAtTheEdges) {
    struct Case {
        std::uint32_t width, height, fps;
        std::optional<Error::Kind> refused;
        std::uint32_t coded_width, coded_height;
    };
    // Refusals come from zero or oversized sides, too large an area, or a frame rate of zero or
    // above kMaxFrameRate. Accepted sizes are coded rounded up to even sides of at least 16: 1 x 1
    // gives 16 x 16, 33 x 17 gives 34 x 18, and 15 x 31 gives 16 x 32.
    const Case cases[] = {
        {0, 480, 30, Error::Kind::InvalidSize, 0, 0},
        {640, 0, 30, Error::Kind::InvalidSize, 0, 0},
        {kMaxDimension + 1, 16, 30, Error::Kind::InvalidSize, 0, 0},
        {4096, 2306, 30, Error::Kind::InvalidSize, 0, 0},  // above the largest area
        {640, 480, 0, Error::Kind::InvalidFrameRate, 0, 0},
        {640, 480, kMaxFrameRate + 1, Error::Kind::InvalidFrameRate, 0, 0},
        {1, 1, 30, std::nullopt, 16, 16},
        {33, 17, 30, std::nullopt, 34, 18},
        {15, 31, 1, std::nullopt, 16, 32},
        {4096, 16, kMaxFrameRate, std::nullopt, 4096, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "@" << c.fps);
        auto encoder = H264Encoder::create(c.width, c.height, c.fps);
        if (c.refused) {
            ASSERT_FALSE(encoder);
            EXPECT_EQ(encoder.error().kind, *c.refused);
            // Every refusal must carry a non-empty message.
            EXPECT_FALSE(encoder.error().message.empty());
            continue;
        }
        ASSERT_TRUE(encoder) << encoder.error().message;
        const Bytes frame = make_gradient(c.width, c.height);
        auto packet = encoder->encode(frame);
        ASSERT_TRUE(packet) << packet.error().text;
        ASSERT_TRUE(*packet);
        auto picture = H264Decoder().decode(**packet);
        ASSERT_TRUE(picture);
        // Coded at even sides of at least 16, with the frame itself intact in the top-left corner.
        EXPECT_EQ(picture->width, c.coded_width);
        EXPECT_EQ(picture->height, c.coded_height);
        // Compares only the frame's own width x height region, stepping each picture by its own
        // row length, since the decoded picture is wider or taller.
        EXPECT_GT(psnr(frame, c.width, picture->pixels, picture->width, c.width, c.height), 30.0);
    }
}

TEST(H264, AFrameOfTheWrongSizeIsAnError) {
    auto encoder = H264Encoder::create(64, 48, 30);
    ASSERT_TRUE(encoder);
    // No bytes, one byte short of 64 * 48 * 4 = 12288, and one whole pixel too many.
    for (std::size_t size : {std::size_t{0}, std::size_t{64 * 48 * 4 - 1}, std::size_t{64 * 48 * 4 + 4}}) {
        auto packet = encoder->encode(Bytes(size, 0));
        ASSERT_FALSE(packet);
        EXPECT_EQ(packet.error().kind, FrameError::Kind::SizeMismatch);
        // rfind at position 0 returns 0 only when the text starts with that prefix.
        EXPECT_EQ(packet.error().text.rfind("frame size mismatch", 0), 0u) << packet.error().text;
    }
    // The encoder goes on as before: the next good frame is the stream's first keyframe.
    auto packet = encoder->encode(make_frame(64, 48, 0));
    ASSERT_TRUE(packet && *packet);
    EXPECT_TRUE(H264Decoder().decode(**packet));
}

}  // namespace
}  // namespace welm_callstream
