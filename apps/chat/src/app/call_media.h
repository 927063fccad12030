// The pipelines and codecs of a call: the microphone, camera and screen captures, the playback,
// the camera encoder and the screen sender. They reach GStreamer, so only the media pump and the
// files that start or stop them include this; the state holds them through CallMediaPtr
// (app/chat_state.h).
#pragma once

#include <optional>

#include "app/chat_state.h"
#include "audio/playback.h"
#include "media/pipelines.h"
#include "media/screen_share.h"
#include "welm_callstream/callstream.h"

namespace chat {

struct CallMedia {
    std::optional<AudioCapture> microphone_capture;
    std::optional<AudioPlayback> audio_playback;
    std::optional<VideoCapture> camera_capture;
    std::optional<VideoCapture> screen_capture;
    std::optional<welm_callstream::H264Encoder> camera_encoder;
    std::optional<welm_callstream::VideoStreamSender> screen_sender;
    // Opens the screen pipeline when sharing starts; tests put a stand-in here.
    ScreenCaptureOpener<VideoCapture> screen_capture_opener = open_screen_capture_for_share;
};

}  // namespace chat
