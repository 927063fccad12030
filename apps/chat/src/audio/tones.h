// The short sine tones that confirm joining and leaving a call. A tone runs on its own pipeline;
// a detached worker thread stops it after 260 ms, and nothing waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace chat {

inline constexpr std::uint32_t kJoinToneHz = 523;
inline constexpr std::uint32_t kLeaveToneHz = 784;
inline constexpr std::chrono::milliseconds kToneLength{260};

std::string tone_pipeline_description(std::uint32_t frequency_hz);

// `gstreamer_ready` is the application's record of whether GStreamer initialised.
void play_join_tone(bool gstreamer_ready);
void play_leave_tone(bool gstreamer_ready);

// The shared body: nothing when GStreamer is unusable or the description does not parse;
// otherwise the tone starts playing (whether it can is not checked) and a detached worker,
// holding only a weak reference, stops it after kToneLength.
void play_tone(bool gstreamer_ready, bool high);

// How many tone workers have been started, have found their pipeline still alive and stopped
// it, and have ended, since the process began.
struct ToneWorkerCounts {
    std::uint64_t started = 0;
    std::uint64_t stopped = 0;
    std::uint64_t finished = 0;
};
ToneWorkerCounts tone_worker_counts();

}  // namespace chat
