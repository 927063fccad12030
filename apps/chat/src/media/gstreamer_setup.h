// Setting GStreamer up, declared without its headers so that the application state can say how
// capture is to start.
#pragma once

namespace chat {

// Initialises GStreamer; whether it can be used. Repeated calls are harmless.
bool init_gstreamer();

// What to make of GStreamer's automatic sources falling back to a test source when the machine has
// no camera or no microphone: a picture of colour bars, or generated silence, stands for a device
// the user does not have. The program refuses them (the device is missing); tests accept them to
// run the real descriptions end to end.
enum class StandIns { Refuse, Accept };

}  // namespace chat
