/*
 * Exercises the GStreamer helpers against real pipelines: each launch failure kind, pushing
 * time-stamped copies through an app source and pulling them back from an app sink without
 * waiting, samples without buffers, caps field order and the bounded start to PLAYING. The
 * bounded-start test registers an element whose READY to PAUSED change blocks on a global gate. A
 * weak reference then shows whether the worker still holds the pipeline, and the test decides when
 * the blocked change may return.
 */
#include "gst_media/pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "welm_testing/eventually.h"

namespace gst_media {
namespace {

using namespace std::chrono_literals;

using welm_testing::eventually;

// Waits for the pipeline's end of stream (or an error) on its bus.
GstMessageType wait_for_eos(GstElement* pipeline) {
    // Pops at most one message and waits up to 20 seconds for it. It returns GST_MESSAGE_UNKNOWN
    // when neither EOS nor an error arrived, so a hung pipeline fails the caller's assertion
    // instead of blocking the test.
    BusPtr bus(gst_element_get_bus(pipeline));
    MessagePtr message(gst_bus_timed_pop_filtered(
        bus.get(), 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    return message ? GST_MESSAGE_TYPE(message.get()) : GST_MESSAGE_UNKNOWN;
}

class GstMediaTest : public ::testing::Test {
protected:
    // Every test starts from init(), which may be called again at no real cost.
    void SetUp() override { ASSERT_TRUE(init()); }
};

TEST_F(GstMediaTest, LaunchFailuresNameTheirCause) {
    struct Case {
        const char* description;
        ErrorKind kind;
    };
    // Each description fails at a different step of launch_with_app_sink. An unknown element, a
    // dangling link or an empty text does not parse, and a lone element is not a pipeline. In
    // other cases the sink is missing or is not an app sink. A file source with a path that does
    // not exist parses but fails when started.
    const Case cases[] = {
        {"nosuchelement ! appsink name=sink", ErrorKind::parse},
        {"audiotestsrc ! ! appsink name=sink", ErrorKind::parse},
        {"", ErrorKind::parse},
        {"fakesink name=sink", ErrorKind::not_a_pipeline},
        {"audiotestsrc ! appsink name=other", ErrorKind::no_such_element},
        {"audiotestsrc ! fakesink name=sink", ErrorKind::wrong_element_type},
        {"filesrc location=/nonexistent/welm-media ! appsink name=sink", ErrorKind::state_change},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        auto launched = launch_with_app_sink(c.description, "sink");
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error().kind, c.kind) << launched.error().message;
        EXPECT_FALSE(launched.error().message.empty());
    }
}

TEST_F(GstMediaTest, PushedCopiesArriveInOrderWithTheirTimesAndPullsNeverWait) {
    // sync=false lets the sink take buffers without waiting on the clock. wait-on-eos=false lets
    // end of stream be posted while samples are still queued, so all three can be pulled after the
    // EOS below.
    auto launched = launch_with_app_sink(
        "appsrc name=src format=time caps=application/x-welm-test ! "
        "appsink name=sink sync=false wait-on-eos=false",
        "sink");
    ASSERT_TRUE(launched) << launched.error().message;
    EXPECT_EQ(try_pull_sample(launched->sink.get()), nullptr);  // nothing yet, and no wait

    auto src = app_src_by_name(launched->pipeline.get(), "src");
    ASSERT_TRUE(src);
    const std::vector<std::vector<std::uint8_t>> packets = {{1, 2, 3}, {4}, {5, 6}};
    // Times run 0, 20 and 40 ms, so sample i must carry i * 20 ms and a 20 ms duration.
    GstClockTime time = 0;
    for (const auto& packet : packets) {
        EXPECT_EQ(push_copy(src->get(), packet, time, 20 * GST_MSECOND), GST_FLOW_OK);
        time += 20 * GST_MSECOND;
    }
    ASSERT_EQ(gst_app_src_end_of_stream(src->get()), GST_FLOW_OK);
    // Buffers and EOS travel in order, so once EOS is seen every pushed buffer has reached the
    // sink before the pulls that never wait.
    ASSERT_EQ(wait_for_eos(launched->pipeline.get()), GST_MESSAGE_EOS);

    for (std::size_t i = 0; i < packets.size(); ++i) {
        SamplePtr sample = try_pull_sample(launched->sink.get());
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(copy_sample_bytes(sample.get()), packets[i]);
        GstBuffer* buffer = gst_sample_get_buffer(sample.get());
        EXPECT_EQ(GST_BUFFER_PTS(buffer), i * 20 * GST_MSECOND);
        EXPECT_EQ(GST_BUFFER_DURATION(buffer), 20 * GST_MSECOND);
    }
    // All three samples have been taken, so the sink's queue is empty again.
    EXPECT_EQ(try_pull_sample(launched->sink.get()), nullptr);
}

TEST_F(GstMediaTest, SampleWithoutBufferHasNoBytes) {
    // A sample built with no buffer, caps, segment or info covers the no-buffer case; a null
    // sample must give the same answer.
    SamplePtr sample(gst_sample_new(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(copy_sample_bytes(sample.get()), std::nullopt);
    EXPECT_EQ(copy_sample_bytes(nullptr), std::nullopt);
}

TEST_F(GstMediaTest, IntCapsKeepFieldOrder) {
    CapsPtr caps = int_caps("audio/x-opus", {{"rate", 48000}, {"channels", 1}});
    gchar* text = gst_caps_to_string(caps.get());
    EXPECT_STREQ(text, "audio/x-opus, rate=(int)48000, channels=(int)1");
    g_free(text);
}

// An element whose change from READY to PAUSED waits until the test lets it go, like a source
// that hangs while it connects.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    // The timeout test sets this once under the mutex and nothing resets it. The wait predicate
    // reads it, so a spurious wake-up does not let the change through.
    bool open = false;
} gate;

struct Blocker {
    GstElement parent;
};
struct BlockerClass {
    GstElementClass parent_class;
};
// Saved during class initialisation so blocker_change_state can chain to the parent's handling.
GstElementClass* blocker_parent_class = nullptr;

GstStateChangeReturn blocker_change_state(GstElement* element, GstStateChange transition) {
    // Only READY to PAUSED blocks. Every other transition, including the later ones towards NULL,
    // goes straight to the parent.
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        std::unique_lock lock(gate.mutex);
        gate.opened.wait(lock, [] { return gate.open; });
    }
    return blocker_parent_class->change_state(element, transition);
}

void blocker_class_init(gpointer klass, gpointer) {
    blocker_parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    GST_ELEMENT_CLASS(klass)->change_state = blocker_change_state;
}

GType blocker_type() {
    // The function-local static registers the type only once, even if the first calls come from
    // several threads.
    static const GType type = g_type_register_static_simple(
        GST_TYPE_ELEMENT, "WelmTestBlocker", sizeof(BlockerClass), blocker_class_init,
        sizeof(Blocker), nullptr, GTypeFlags(0));
    return type;
}

TEST_F(GstMediaTest, BoundedStartGivesUpAndTheWorkerStopsThePipelineWhenItReturns) {
    GstElement* raw = gst_pipeline_new(nullptr);
    // gst_pipeline_new returns a floating reference; sinking it gives an ordinary one for the
    // handle to take over.
    gst_object_ref_sink(raw);
    gst_bin_add(GST_BIN(raw), GST_ELEMENT(g_object_new(blocker_type(), nullptr)));
    Pipeline pipeline{ElementPtr(raw)};
    // The weak reference reads back null once the pipeline is finalised, which is how the test
    // sees the worker release it.
    const WeakRef weak(G_OBJECT(raw));

    // The blocker holds the change until the gate opens, so the 50 ms bound expires and the
    // pipeline passes to the worker.
    auto started = set_playing_within(pipeline, 50ms);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, ErrorKind::timeout);
    EXPECT_FALSE(pipeline);  // the worker owns it now
    // The worker's reference keeps the pipeline alive while its state change is still blocked.
    EXPECT_NE(weak.get_element(), nullptr);

    {
        // Opening the gate lets the blocked change return. The worker then sets the pipeline to
        // NULL and drops it, and the weak reference eventually clears.
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
    EXPECT_TRUE(eventually([&] { return weak.get_element() == nullptr; }));
}

TEST_F(GstMediaTest, BoundedStartThatFinishesInTimeKeepsThePipeline) {
    // A live source answers NO_PREROLL, which counts as success, so the handle stays with the
    // caller.
    auto ok = parse_pipeline("audiotestsrc is-live=true ! fakesink");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(set_playing_within(*ok, 20s));
    EXPECT_TRUE(*ok);

    auto failing = parse_pipeline("filesrc location=/nonexistent/welm-media ! fakesink");
    ASSERT_TRUE(failing);
    // The missing file makes the change report failure well within 20 s, so the kind is
    // state_change and not timeout.
    auto started = set_playing_within(*failing, 20s);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, ErrorKind::state_change);
    EXPECT_TRUE(*failing);  // still the caller's, and stopped when dropped
}

}  // namespace
}  // namespace gst_media
