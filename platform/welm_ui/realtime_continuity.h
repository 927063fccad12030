// What the UI framework keeps of a realtime call between runs: which media the call uses and
// the user's control choices. Plain records; the program gives them their saved form.
#pragma once

namespace welm_ui::realtime_continuity {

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

}  // namespace welm_ui::realtime_continuity
