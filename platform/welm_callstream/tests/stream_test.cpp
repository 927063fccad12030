/*
 * Tests VideoStreamSender and VideoStreamReceiver. The sender paces offered frames by their time
 * stamps and encodes each due frame into a chunk with a header that parse_chunk_header reads. The
 * receiver turns each pushed chunk into zero or more pictures. The tests cover header contents and
 * quality, odd sizes, pacing, recovery after a lost chunk, a receiver that joins late, and a
 * restarted sender. They also cover malformed chunks that must change nothing, and the error text
 * for a frame of the wrong size.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "welm_callstream/callstream.h"
#include "welm_callstream/tests/frames.h"

namespace welm_callstream {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::make_frame;
using testing::make_gradient;
using testing::psnr;

// Offers `count` frames one frame interval (1/30 s) apart; every one is due and gives a chunk.
std::vector<Bytes> stream_chunks(VideoStreamSender& sender, int count, Clock::time_point start = Clock::time_point{}) {
    std::vector<Bytes> chunks;
    for (int t = 0; t < count; ++t) {
        // Frames go 34 ms apart, just over the 33.3 ms interval at 30 frames a second, so each is
        // due. t % 40 makes the moving square's path repeat every 40 frames.
        auto chunk = sender.offer_frame(make_frame(sender.width(), sender.height(), t % 40), start + t * 34ms);
        EXPECT_TRUE(chunk) << (chunk ? "" : chunk.error().text);
        if (chunk && *chunk) chunks.push_back(std::move(**chunk));
    }
    // The vector must hold a chunk for every offered frame.
    EXPECT_EQ(chunks.size(), static_cast<std::size_t>(count));
    return chunks;
}

TEST(VideoStream, ChunksCarryTheirHeaderAndDecodeAtTheSendersSize) {
    auto sender = VideoStreamSender::create(1280, 960, 30);
    ASSERT_TRUE(sender) << sender.error().message;
    VideoStreamReceiver receiver;
    for (int t = 0; t < 4; ++t) {
        const Bytes frame = make_frame(1280, 960, t);
        // 40 ms apart, so each of the four frames is due.
        auto chunk = sender->offer_frame(frame, Clock::time_point{} + t * 40ms);
        ASSERT_TRUE(chunk) << chunk.error().text;
        ASSERT_TRUE(*chunk);
        const auto header = parse_chunk_header(**chunk);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->frame_index, static_cast<std::uint32_t>(t));
        // Only the stream's first chunk is a keyframe here.
        EXPECT_EQ(header->keyframe, t == 0);
        EXPECT_EQ(header->width, 1280);
        EXPECT_EQ(header->height, 960);

        auto pictures = receiver.push(**chunk);
        // push returns a vector of pictures; each chunk of this unbroken stream must give exactly
        // one.
        ASSERT_EQ(pictures.size(), 1u) << "chunk " << t;
        EXPECT_EQ(pictures[0].width, 1280u);
        EXPECT_EQ(pictures[0].height, 960u);
        EXPECT_GT(psnr(frame, pictures[0].pixels, 1280, 960), 35.0);
    }
}

TEST(VideoStream, OddSizedScreensArriveAtTheirOwnSize) {
    auto sender = VideoStreamSender::create(33, 17, 30);
    ASSERT_TRUE(sender) << sender.error().message;
    const Bytes frame = make_gradient(33, 17);
    auto chunk = sender->offer_frame(frame, Clock::now());
    ASSERT_TRUE(chunk && *chunk);
    auto pictures = VideoStreamReceiver().push(**chunk);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].width, 33u);
    EXPECT_EQ(pictures[0].height, 17u);
    // The picture arrives at 33 x 17, not at the even coded size of 34 x 18 that a bare H264 round
    // trip gives at this size.
    ASSERT_EQ(pictures[0].pixels.size(), 33u * 17 * 4);
    EXPECT_GT(psnr(frame, pictures[0].pixels, 33, 17), 30.0);

    EXPECT_EQ(VideoStreamSender::create(0, 960, 30).error().kind, Error::Kind::InvalidSize);
    EXPECT_EQ(VideoStreamSender::create(1280, 960, 0).error().kind, Error::Kind::InvalidFrameRate);
}

TEST(VideoStream, PacingGivesAtMostOneChunkPerFrameInterval) {
    auto sender = VideoStreamSender::create(64, 48, 30);
    ASSERT_TRUE(sender);
    const Bytes frame = make_frame(64, 48, 0);
    const Clock::time_point start{};
    auto offer = [&](Clock::duration at) {
        auto chunk = sender->offer_frame(frame, start + at);
        EXPECT_TRUE(chunk);
        // True only when the offer succeeded and produced a chunk; a failure is also reported
        // through EXPECT_TRUE.
        return chunk && *chunk;
    };
    // A 60 Hz caller with a little jitter gets every second frame: 30 chunks a second.
    int chunks = 0;
    for (int i = 0; i < 60; ++i) {
        const auto jitter = (i % 3 == 1) ? -1ms : 0ms;
        // Offers come every 16.667 ms, with every third one 1 ms early; of the 60 offers, exactly
        // 30 may give a chunk.
        chunks += offer(std::chrono::microseconds(i * 16'667) + jitter) ? 1 : 0;
    }
    EXPECT_EQ(chunks, 30);

    // A repeat of the same instant comes too soon; after a long pause the next frame goes at once,
    // and the schedule starts again from there.
    EXPECT_TRUE(offer(5s));
    EXPECT_FALSE(offer(5s));
    // 33 ms after the restart is still inside the interval, and 34 ms is past it, so the schedule
    // counts from 5 s without catching up.
    EXPECT_FALSE(offer(5s + 33ms));
    EXPECT_TRUE(offer(5s + 34ms));
}

TEST(VideoStream, ReceiverRecoversAtTheNextKeyframeAfterADroppedChunk) {
    auto sender = VideoStreamSender::create(96, 64, 30);
    ASSERT_TRUE(sender);
    const auto chunks = stream_chunks(*sender, 64);
    ASSERT_EQ(chunks.size(), 64u);
    // With a keyframe every 60 chunks, chunk 60 is the first after the loss.
    ASSERT_TRUE(parse_chunk_header(chunks[60])->keyframe);

    VideoStreamReceiver receiver;
    for (int i = 0; i < 64; ++i) {
        // Chunks 11 to 59 depend on chunk 10, so none of them gives a picture.
        if (i == 10) continue;  // lost on the way
        const auto pictures = receiver.push(chunks[i]);
        if (i < 10 || i >= 60) {
            EXPECT_EQ(pictures.size(), 1u) << "chunk " << i;
        } else {
            EXPECT_TRUE(pictures.empty()) << "chunk " << i << " builds on the lost one";
        }
    }
}

TEST(VideoStream, ReceiverThatJoinsMidStreamWaitsForAKeyframe) {
    auto sender = VideoStreamSender::create(96, 64, 30);
    ASSERT_TRUE(sender);
    const auto chunks = stream_chunks(*sender, 62);
    ASSERT_EQ(chunks.size(), 62u);
    VideoStreamReceiver receiver;
    for (int i = 45; i < 62; ++i) {
        // Joining at chunk 45, the receiver shows nothing until keyframe 60.
        EXPECT_EQ(receiver.push(chunks[i]).size(), i >= 60 ? 1u : 0u) << "chunk " << i;
    }
}

TEST(VideoStream, ARestartedSenderIsShownFromItsFirstChunk) {
    auto first = VideoStreamSender::create(96, 64, 30);
    ASSERT_TRUE(first);
    VideoStreamReceiver receiver;
    for (const Bytes& chunk : stream_chunks(*first, 5)) EXPECT_EQ(receiver.push(chunk).size(), 1u);

    // Sharing stopped and started again: indices restart at 0 with a keyframe.
    auto second = VideoStreamSender::create(48, 32, 30);
    ASSERT_TRUE(second);
    const auto chunks = stream_chunks(*second, 3);
    for (const Bytes& chunk : chunks) {
        const auto pictures = receiver.push(chunk);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].width, 48u);
    }
}

TEST(VideoStream, MalformedChunksGiveNothingAndChangeNothing) {
    auto sender = VideoStreamSender::create(96, 64, 30);
    ASSERT_TRUE(sender);
    const auto chunks = stream_chunks(*sender, 3);
    ASSERT_EQ(chunks.size(), 3u);

    auto with = [&](std::size_t at, std::uint8_t value) {
        // A copy of chunk 1 with one header byte replaced.
        Bytes chunk = chunks[1];
        chunk[at] = value;
        return chunk;
    };
    const std::vector<Bytes> malformed = {
        {},
        Bytes(chunks[1].begin(), chunks[1].begin() + kChunkHeaderSize),  // header only
        with(0, 2),                                                       // unknown version
        with(1, 0x02),                                                    // unknown flag
        with(6, 0),                                                       // zero width
        with(8, 0),                                                       // zero height
    };

    VideoStreamReceiver receiver;
    // The keyframe is pushed first, so the receiver has state the malformed chunks could disturb.
    ASSERT_EQ(receiver.push(chunks[0]).size(), 1u);
    for (const Bytes& chunk : malformed) EXPECT_TRUE(receiver.push(chunk).empty());
    // The stream goes on as if they never came.
    EXPECT_EQ(receiver.push(chunks[1]).size(), 1u);
    EXPECT_EQ(receiver.push(chunks[2]).size(), 1u);
}

TEST(VideoStream, JunkBehindAValidHeaderGivesNoPicture) {
    // A hand-made header: version, keyframe flag, width 64 at byte 6 and height 48 at byte 8.
    // parse_chunk_header accepts it, so only the payload is wrong.
    Bytes chunk(kChunkHeaderSize, 0);
    chunk[0] = kChunkVersion;
    chunk[1] = 1;  // keyframe
    chunk[6] = 64;
    chunk[8] = 48;
    Bytes junk = {0, 0, 0, 1, 0x67};
    junk.resize(400, 0x3c);
    chunk.insert(chunk.end(), junk.begin(), junk.end());
    ASSERT_TRUE(parse_chunk_header(chunk));
    VideoStreamReceiver receiver;
    EXPECT_TRUE(receiver.push(chunk).empty());
    // A chunk that is 0xff bytes throughout, header included.
    EXPECT_TRUE(receiver.push(Bytes(600, 0xff)).empty());
}

TEST(VideoStream, AFrameOfTheWrongSizeIsAnErrorWithAShortText) {
    auto sender = VideoStreamSender::create(64, 48, 30);
    ASSERT_TRUE(sender);
    auto chunk = sender->offer_frame(Bytes(64 * 48 * 4 - 4), Clock::now());
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.error().kind, FrameError::Kind::SizeMismatch);
    // 64 * 48 * 4 = 12288 bytes were expected, and the frame is 4 bytes short at 12284.
    EXPECT_EQ(chunk.error().text, "frame size mismatch: expected 12288 bytes, got 12284");
}

}  // namespace
}  // namespace welm_callstream
