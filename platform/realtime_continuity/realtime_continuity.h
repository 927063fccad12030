// What is kept of a realtime call between runs: which media the call uses and the user's
// control choices. Plain records, below the UI framework (which keeps them) and the program's
// records (which hold them); the program gives them their saved form.
#pragma once

namespace realtime_continuity {

struct RealtimeMediaFacets {
    bool microphone = false;
    bool camera = false;
    bool screen_share = false;
    bool share_audio = false;

    bool operator==(const RealtimeMediaFacets&) const = default;
};

struct RealtimeControlIntent {
    bool microphone_muted = false;
    bool camera_muted = false;
    bool screen_share_paused = false;
    bool share_audio_muted = false;

    bool operator==(const RealtimeControlIntent&) const = default;
};

}  // namespace realtime_continuity
