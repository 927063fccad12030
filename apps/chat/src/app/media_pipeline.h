// A capture or playback pipeline of a call, and the portal's screen source picker.
#pragma once

#include <string>

namespace chat {

struct MediaPipeline {
    std::string description;
};

struct ScreenSourcePicker {
    bool picking = false;
};

}  // namespace chat
