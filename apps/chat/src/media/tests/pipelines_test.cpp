#include "media/pipelines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "welm_testing/eventually.h"

namespace chat {
namespace {

using namespace std::chrono_literals;

using welm_testing::eventually;

// A capture pipeline fed by the test through an app source called "feed", with the sink
// settings of the real captures. The sink does not hold back end-of-stream, so the test can wait
// for everything pushed to be pending.
struct FedCapture {
    gst_media::AppSinkPipeline launched;
    gst_media::AppSrcPtr feed;
};

FedCapture fed_capture(std::string_view sink_settings) {
    auto launched = launch_capture_pipeline(
        "appsrc name=feed caps=application/x-welm-test ! appsink name=sink sync=false "
        "wait-on-eos=false " +
        std::string(sink_settings));
    EXPECT_TRUE(launched);
    if (!launched) return {};
    auto feed = gst_media::app_src_by_name(launched->pipeline.get(), "feed");
    EXPECT_TRUE(feed);
    return {std::move(*launched), feed ? std::move(*feed) : nullptr};
}

// Pushes `buffers`, ends the stream and waits until all of it has reached the sink.
void push_and_finish(GstAppSrc* feed, GstElement* pipeline,
                     const std::vector<std::vector<std::uint8_t>>& buffers) {
    for (const auto& bytes : buffers) {
        ASSERT_EQ(gst_media::push_copy(feed, bytes, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE),
                  GST_FLOW_OK);
    }
    ASSERT_EQ(gst_app_src_end_of_stream(feed), GST_FLOW_OK);
    gst_media::BusPtr bus(gst_element_get_bus(pipeline));
    gst_media::MessagePtr message(gst_bus_timed_pop_filtered(
        bus.get(), 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(GST_MESSAGE_TYPE(message.get()), GST_MESSAGE_EOS);
}

TEST(CapturePipelines, DescriptionsThatCannotCaptureGiveNone) {
    for (const char* description : {
             "nosuchelement ! appsink name=sink",  // does not parse
             "appsink name=sink",                  // one element, not a pipeline
             "audiotestsrc ! appsink name=mic",    // no sink called "sink"
             "audiotestsrc ! fakesink name=sink",  // "sink" is not an app sink
         }) {
        SCOPED_TRACE(description);
        EXPECT_FALSE(launch_capture_pipeline(description));
    }
}

TEST(CapturePipelines, VideoPullKeepsOnlyTheNewestPendingPicture) {
    FedCapture fed = fed_capture("max-buffers=2 drop=true");
    ASSERT_TRUE(fed.feed);
    GstElement* pipeline = fed.launched.pipeline.get();
    VideoCapture capture{std::move(fed.launched.pipeline), std::move(fed.launched.sink), 2, 1};
    EXPECT_EQ(pull_latest_video_frame(capture), std::nullopt);  // nothing pending yet

    push_and_finish(fed.feed.get(), pipeline, {std::vector<std::uint8_t>(8, 1), std::vector<std::uint8_t>(8, 2),
                         std::vector<std::uint8_t>(8, 3)});
    EXPECT_EQ(pull_latest_video_frame(capture), std::vector<std::uint8_t>(8, 3));
    EXPECT_EQ(pull_latest_video_frame(capture), std::nullopt);
}

TEST(CapturePipelines, AudioPullTakesEveryPendingPacketInOrder) {
    FedCapture fed = fed_capture("max-buffers=8 drop=true");
    ASSERT_TRUE(fed.feed);
    GstElement* pipeline = fed.launched.pipeline.get();
    AudioCapture capture{std::move(fed.launched.pipeline), std::move(fed.launched.sink)};
    EXPECT_TRUE(pull_audio_packets(capture).empty());

    const std::vector<std::vector<std::uint8_t>> packets = {{0xf8, 0xff, 0xfe}, {1}, {2, 3}};
    push_and_finish(fed.feed.get(), pipeline, packets);
    EXPECT_EQ(pull_audio_packets(capture), packets);
    EXPECT_TRUE(pull_audio_packets(capture).empty());
}

// Without a camera or a sound card GStreamer's automatic sources fall back to test sources: the
// program refuses them as devices, and the real descriptions run end to end here with them.
TEST(CapturePipelines, TestSourcesStandingInForMissingDevicesAreRefused) {
    EXPECT_FALSE(open_camera_capture(64, 48)) << "no colour bars for a camera";
    EXPECT_FALSE(open_audio_capture()) << "no generated silence for a microphone";
    auto camera = open_camera_capture(64, 48, StandIns::Accept);
    ASSERT_TRUE(camera);
    EXPECT_TRUE(holds_stand_in_source(camera->pipeline.get()));
    auto real = launch_capture_pipeline(
        "appsrc ! videoconvert ! video/x-raw,format=RGBA,width=8,height=8 ! appsink name=sink");
    ASSERT_TRUE(real);
    EXPECT_FALSE(holds_stand_in_source(real->pipeline.get()));
}

TEST(CapturePipelines, CameraDeliversRgbaPicturesOfTheAskedSize) {
    auto camera = open_camera_capture(64, 48, StandIns::Accept);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->width, 64u);
    EXPECT_EQ(camera->height, 48u);
    std::optional<std::vector<std::uint8_t>> frame;
    ASSERT_TRUE(eventually([&] { return (frame = pull_latest_video_frame(*camera)).has_value(); }));
    EXPECT_EQ(frame->size(), 64u * 48u * 4u);
}

TEST(CapturePipelines, MicrophoneDeliversOpusPackets) {
    auto microphone = open_audio_capture(StandIns::Accept);
    ASSERT_TRUE(microphone);
    std::vector<std::vector<std::uint8_t>> packets;
    ASSERT_TRUE(eventually([&] {
        for (auto& p : pull_audio_packets(*microphone)) packets.push_back(std::move(p));
        return packets.size() >= 3;
    }));
    for (const auto& packet : packets) EXPECT_FALSE(packet.empty());
}

// The test runs without a reachable PipeWire daemon (see CMakeLists.txt): the screen pipeline
// fails at once and the opener gives none.
TEST(CapturePipelines, ScreenCaptureWithoutPipeWireGivesNone) {
    EXPECT_FALSE(open_screen_capture(42, 1280, 960));
}

TEST(CapturePipelines, DescriptionsCarryTheirNumbers) {
    EXPECT_EQ(camera_pipeline_description(640, 480),
              "autovideosrc ! videoconvert ! videoscale ! "
              "video/x-raw,format=RGBA,width=640,height=480 ! "
              "appsink name=sink sync=false max-buffers=2 drop=true");
    EXPECT_EQ(screen_pipeline_description(36, 1280, 960),
              "pipewiresrc path=36 ! videoconvert ! videoscale ! "
              "video/x-raw,format=RGBA,width=1280,height=960 ! "
              "appsink name=sink sync=false max-buffers=2 drop=true");
}

}  // namespace
}  // namespace chat
