/*
 * Plays a short sine tone on a pipeline of its own without blocking the caller: play_tone parses
 * and starts the pipeline, then hands only a weak reference to a detached worker that sleeps
 * kToneLength and sets the pipeline to NULL if it is still alive. Three process-wide counters
 * record workers started, stopped and finished, and tone_worker_counts reads them, so a caller can
 * tell when every worker has ended.
 */
#include "audio/tones.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "gst_media/handles.h"
#include "gst_media/pipeline.h"

namespace chat {

namespace {

// These are only ever incremented; finished equals started once no worker is left running.
std::atomic<std::uint64_t> workers_started{0};
std::atomic<std::uint64_t> workers_stopped{0};
std::atomic<std::uint64_t> workers_finished{0};

void stop_feedback_tone_worker(gst_media::WeakRef pipeline) {
    std::this_thread::sleep_for(kToneLength);
    // The pipeline is stopped and counted only if something still keeps it alive; finished is
    // counted either way.
    if (gst_media::ElementPtr alive = pipeline.get_element()) {
        gst_element_set_state(alive.get(), GST_STATE_NULL);
        workers_stopped.fetch_add(1);
    }
    workers_finished.fetch_add(1);
}

}  // namespace

std::string tone_pipeline_description(std::uint32_t frequency_hz) {
    return "audiotestsrc num-buffers=8 freq=" + std::to_string(frequency_hz) +
           " volume=0.3 ! audioconvert ! autoaudiosink";
}

void play_join_tone(bool gstreamer_ready) { play_tone(gstreamer_ready, false); }

void play_leave_tone(bool gstreamer_ready) { play_tone(gstreamer_ready, true); }

void play_tone(bool gstreamer_ready, bool high) {
    if (!gstreamer_ready) return;
    auto parsed = gst_media::parse(tone_pipeline_description(high ? kLeaveToneHz : kJoinToneHz));
    if (!parsed) return;
    gst_media::ElementPtr pipeline = std::move(*parsed);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

    gst_media::WeakRef weak(G_OBJECT(pipeline.get()));
    try {
        // Counted before the thread is made, so the catch path's finished increment keeps the two
        // counts equal.
        workers_started.fetch_add(1);
        std::thread(stop_feedback_tone_worker, std::move(weak)).detach();
    } catch (const std::system_error&) {
        // No worker to stop it: stop the tone at once rather than leave it running.
        workers_finished.fetch_add(1);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }
    // The program's own reference ends here; the worker reaches the pipeline only weakly.
}

ToneWorkerCounts tone_worker_counts() {
    return {workers_started.load(), workers_stopped.load(), workers_finished.load()};
}

}  // namespace chat
