// GStreamer pipelines built from text descriptions: initialisation, parsing, element look-up,
// starting, pulling from an app sink without waiting and pushing time-stamped buffers into an app
// source.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gst_media/handles.h"
#include "result/result.h"

namespace gst_media {

enum class ErrorKind {
    init,                // GStreamer could not be initialised
    parse,               // the description does not parse
    not_a_pipeline,      // it parses to something other than a pipeline
    no_such_element,     // no element of the given name in the pipeline
    wrong_element_type,  // the named element is not of the expected kind
    state_change,        // the change to PLAYING reported failure
    timeout,             // the change to PLAYING had not finished within the given bound
};

struct Error {
    ErrorKind kind;
    std::string message;
};

template <class T>
using Result = welm::Expected<T, Error>;

// Initialises GStreamer. Safe to call again and from any thread; later calls cost next to nothing.
Result<void> init();

// Parses a description into one element (a pipeline for "a ! b", the element itself for a single
// one). Any parse error, also one GStreamer reports next to a partly built result, is a failure.
Result<ElementPtr> parse(std::string_view description);

// Parses a description and requires the result to be a pipeline.
Result<Pipeline> parse_pipeline(std::string_view description);

// The element called `name` inside `bin` (searched recursively), required to be an app sink or
// an app source.
Result<AppSinkPtr> app_sink_by_name(GstElement* bin, std::string_view name);
Result<AppSrcPtr> app_src_by_name(GstElement* bin, std::string_view name);

// Asks `element` to go to PLAYING. Only a reported failure is an error: a change that completes
// asynchronously, or a live source's NO_PREROLL, counts as success.
Result<void> set_playing(GstElement* element);

// The same, but the state change runs on a worker thread and the caller waits at most `bound`.
// Some sources block inside the change for a long time before they fail; past the bound the
// worker takes `pipeline` over (the caller's handle is left empty), sets it to NULL once its own
// call returns and releases it, and the result is ErrorKind::timeout. A failure within the bound
// leaves `pipeline` with the caller.
Result<void> set_playing_within(Pipeline& pipeline, std::chrono::milliseconds bound);

// A started pipeline with the app sink the program pulls from.
struct AppSinkPipeline {
    Pipeline pipeline;
    AppSinkPtr sink;
};

// Initialises GStreamer, parses `description`, requires a pipeline holding an app sink called
// `sink_name` and sets it to PLAYING (within `playing_bound` when one is given). On failure
// everything created is released again.
Result<AppSinkPipeline> launch_with_app_sink(
    std::string_view description, std::string_view sink_name,
    std::optional<std::chrono::milliseconds> playing_bound = std::nullopt);

// The next pending sample of `sink`, or none; never waits.
SamplePtr try_pull_sample(GstAppSink* sink);

// A copy of the bytes of a sample's buffer; none when the sample has no buffer or it cannot be
// mapped for reading.
std::optional<std::vector<std::uint8_t>> copy_sample_bytes(GstSample* sample);

// Pushes a new buffer holding a copy of `bytes`, with the given presentation time and duration in
// nanoseconds, into `src`. Never waits; returns what the source answered.
GstFlowReturn push_copy(GstAppSrc* src, std::span<const std::uint8_t> bytes,
                        GstClockTime presentation_time, GstClockTime duration);

// Caps of one structure with integer fields, in the order given.
CapsPtr int_caps(std::string_view media_type,
                 std::initializer_list<std::pair<std::string_view, int>> fields);

}  // namespace gst_media
