/*
 * Builds and starts GStreamer pipelines and moves bytes out of app sinks and into app sources,
 * reporting each failure as an Error with a kind and a message. launch_with_app_sink takes the
 * whole path: init, parse the description, require a pipeline, then find the named app sink with
 * its type checked. It then sets PLAYING, either directly or on a worker thread bounded by a
 * timeout. The bounded start shares a PlayingHandoff between caller and worker, and whichever side
 * sees that the other has gone takes charge of the pipeline.
 */
#include "gst_media/pipeline.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace gst_media {

namespace {

welm::Unexpected<Error> failure(ErrorKind kind, std::string message) {
    return welm::unexpected(Error{kind, std::move(message)});
}

const char* state_change_name(GstStateChangeReturn result) {
    return gst_element_state_change_return_get_name(result);
}

// The element called `name` in `bin`, checked against `type`.
Result<ElementPtr> element_by_name(GstElement* bin, std::string_view name, GType type,
                                   std::string_view what) {
    // Copied because a string_view need not end in a NUL, and the lookup needs a C string.
    const std::string wanted(name);
    if (bin == nullptr || !GST_IS_BIN(bin)) {
        return failure(ErrorKind::no_such_element, "no element \"" + wanted + "\": not a bin");
    }
    // The lookup returns a new reference, which the ElementPtr takes over.
    ElementPtr element(gst_bin_get_by_name(GST_BIN(bin), wanted.c_str()));
    if (!element) return failure(ErrorKind::no_such_element, "no element \"" + wanted + "\"");
    // For example, a fakesink called "out" gives: element "out" is a GstFakeSink, not an app sink.
    if (!G_TYPE_CHECK_INSTANCE_TYPE(element.get(), type)) {
        return failure(ErrorKind::wrong_element_type,
                       "element \"" + wanted + "\" is a " + G_OBJECT_TYPE_NAME(element.get()) +
                           ", not " + std::string(what));
    }
    return element;
}

// What the caller of set_playing_within and its worker share.
struct PlayingHandoff {
    // Guards done, abandoned and result; the shared_ptr keeps the handoff alive for whichever side
    // finishes last.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;       // the worker's set_state returned within the bound
    bool abandoned = false;  // the caller gave up waiting; the worker cleans up
    GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
};

}  // namespace

Result<void> init() {
    GError* raw = nullptr;
    // No argc or argv is passed; on failure the GError says why, if one was set.
    const bool ok = gst_init_check(nullptr, nullptr, &raw) != FALSE;
    GErrorPtr error(raw);
    if (!ok) {
        return failure(ErrorKind::init, error ? std::string("GStreamer initialisation failed: ") +
                                                    error->message
                                              : "GStreamer initialisation failed");
    }
    return {};
}

Result<ElementPtr> parse(std::string_view description) {
    const std::string text(description);
    GError* raw = nullptr;
    GstElement* parsed = gst_parse_launch(text.c_str(), &raw);
    // The result is usually a floating reference; own it either way.
    if (parsed != nullptr && g_object_is_floating(parsed)) gst_object_ref_sink(parsed);
    ElementPtr element(parsed);
    GErrorPtr error(raw);
    // An error wins even when an element came back, and that element is then released by its
    // ElementPtr.
    if (error) return failure(ErrorKind::parse, error->message);
    if (!element) return failure(ErrorKind::parse, "the description gave no element");
    return element;
}

Result<Pipeline> parse_pipeline(std::string_view description) {
    auto element = parse(description);
    if (!element) return welm::unexpected(std::move(element).error());
    // A description of a single element, such as "videotestsrc", parses to that element and is
    // refused here.
    if (!GST_IS_PIPELINE(element->get())) {
        return failure(ErrorKind::not_a_pipeline,
                       std::string("the description gives a ") +
                           G_OBJECT_TYPE_NAME(element->get()) + ", not a pipeline");
    }
    return Pipeline(std::move(*element));
}

Result<AppSinkPtr> app_sink_by_name(GstElement* bin, std::string_view name) {
    auto element = element_by_name(bin, name, GST_TYPE_APP_SINK, "an app sink");
    if (!element) return welm::unexpected(std::move(element).error());
    // Ownership of the reference moves from the ElementPtr into the AppSinkPtr; the cast is sound
    // after the type check.
    return AppSinkPtr(GST_APP_SINK(element->release()));
}

Result<AppSrcPtr> app_src_by_name(GstElement* bin, std::string_view name) {
    auto element = element_by_name(bin, name, GST_TYPE_APP_SRC, "an app source");
    if (!element) return welm::unexpected(std::move(element).error());
    return AppSrcPtr(GST_APP_SRC(element->release()));
}

Result<void> set_playing(GstElement* element) {
    if (element == nullptr) return failure(ErrorKind::state_change, "no element to start");
    const GstStateChangeReturn result = gst_element_set_state(element, GST_STATE_PLAYING);
    // Only FAILURE counts: an ASYNC or NO_PREROLL answer is taken as started.
    if (result == GST_STATE_CHANGE_FAILURE) {
        return failure(ErrorKind::state_change,
                       std::string("setting PLAYING gave ") + state_change_name(result));
    }
    return {};
}

Result<void> set_playing_within(Pipeline& pipeline, std::chrono::milliseconds bound) {
    if (!pipeline) return failure(ErrorKind::state_change, "no element to start");
    auto handoff = std::make_shared<PlayingHandoff>();
    try {
        // The worker holds its own reference, so the element stays alive even after the caller
        // lets the pipeline go.
        std::thread([handoff, element = add_ref(pipeline.get())]() {
            const GstStateChangeReturn result =
                gst_element_set_state(element.get(), GST_STATE_PLAYING);
            std::unique_lock lock(handoff->mutex);
            // If the caller gave up, the worker sets the element to NULL itself rather than leave
            // it playing unowned.
            if (handoff->abandoned) {
                lock.unlock();
                gst_element_set_state(element.get(), GST_STATE_NULL);
                return;
            }
            handoff->done = true;
            handoff->result = result;
            handoff->finished.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        return failure(ErrorKind::state_change,
                       std::string("no thread to start the pipeline: ") + e.what());
    }

    std::unique_lock lock(handoff->mutex);
    // The predicate covers a worker that finished before the wait began, as well as spurious
    // wakeups.
    if (!handoff->finished.wait_for(lock, bound, [&] { return handoff->done; })) {
        // Set under the lock, so the worker sees either a waiting caller or an abandoned one,
        // never both.
        handoff->abandoned = true;
        lock.unlock();
        pipeline.release();  // the worker holds its own reference and stops the pipeline
        return failure(ErrorKind::timeout, "setting PLAYING took longer than " +
                                               std::to_string(bound.count()) + " ms");
    }
    if (handoff->result == GST_STATE_CHANGE_FAILURE) {
        return failure(ErrorKind::state_change,
                       std::string("setting PLAYING gave ") + state_change_name(handoff->result));
    }
    return {};
}

Result<AppSinkPipeline> launch_with_app_sink(std::string_view description,
                                             std::string_view sink_name,
                                             std::optional<std::chrono::milliseconds> playing_bound) {
    if (auto ready = init(); !ready) return welm::unexpected(std::move(ready).error());
    auto pipeline = parse_pipeline(description);
    if (!pipeline) return welm::unexpected(std::move(pipeline).error());
    auto sink = app_sink_by_name(pipeline->get(), sink_name);
    if (!sink) return welm::unexpected(std::move(sink).error());
    // Without a bound, set_state runs on the caller's thread and may block there.
    auto started = playing_bound ? set_playing_within(*pipeline, *playing_bound)
                                 : set_playing(pipeline->get());
    if (!started) return welm::unexpected(std::move(started).error());
    return AppSinkPipeline{std::move(*pipeline), std::move(*sink)};
}

SamplePtr try_pull_sample(GstAppSink* sink) {
    if (sink == nullptr) return nullptr;
    // A timeout of 0 does not wait: the result is null when no sample is ready.
    return SamplePtr(gst_app_sink_try_pull_sample(sink, 0));
}

std::optional<std::vector<std::uint8_t>> copy_sample_bytes(GstSample* sample) {
    if (sample == nullptr) return std::nullopt;
    // The sample's buffer is borrowed, not owned; the map only reads it, and the bytes are copied
    // before the map is undone.
    const BufferReadMap map(gst_sample_get_buffer(sample));
    if (!map.ok()) return std::nullopt;
    const auto bytes = map.bytes();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

GstFlowReturn push_copy(GstAppSrc* src, std::span<const std::uint8_t> bytes,
                        GstClockTime presentation_time, GstClockTime duration) {
    if (src == nullptr) return GST_FLOW_ERROR;
    // An empty span gets a buffer without memory instead of a zero-byte copy.
    GstBuffer* buffer = bytes.empty() ? gst_buffer_new()
                                      : gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_PTS(buffer) = presentation_time;
    GST_BUFFER_DURATION(buffer) = duration;
    return gst_app_src_push_buffer(src, buffer);  // takes the buffer
}

CapsPtr int_caps(std::string_view media_type,
                 std::initializer_list<std::pair<std::string_view, int>> fields) {
    const std::string type(media_type);
    GstStructure* structure = gst_structure_new_empty(type.c_str());
    for (const auto& [name, value] : fields) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_INT);
        g_value_set_int(&v, value);
        // take_value takes over the GValue's contents, so v is not unset afterwards.
        gst_structure_take_value(structure, std::string(name).c_str(), &v);
    }
    CapsPtr caps(gst_caps_new_empty());
    gst_caps_append_structure(caps.get(), structure);  // takes the structure
    return caps;
}

}  // namespace gst_media
