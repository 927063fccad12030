// The state the chat window keeps between frames, apart from the widget face that the UI
// framework drives (app/chat_app.h). It holds no document: the framework lends it to each call.
// The fields come in groups by concern, each in its own header under app/state/; a function that
// needs only one or two groups takes those, and ChatState gathers them all into the one record
// the window owns.
#pragma once

#include "app/state/attachment_picker.h"
#include "app/state/call_media_state.h"
#include "app/state/call_view_and_host.h"
#include "app/state/frame_memory.h"
#include "app/state/framework_objects.h"
#include "app/state/identity.h"
#include "app/state/layout_and_animation.h"
#include "app/state/popups.h"
#include "app/state/selection.h"
#include "app/state/startup_flags.h"
#include "app/state/text_inputs.h"
#include "app/state/view_snapshot.h"

namespace chat {

// Everything the window keeps between frames.
struct ChatState {
    ViewSnapshot view;
    TextInputs inputs;
    Selection selection;
    AttachmentPicker attachments;
    Popups popups;
    CallViewAndHost call;
    Identity identity;
    FrameworkObjects framework;
    CallMediaState media;
    LayoutAndAnimation layout;
    StartupFlags startup;
    FrameMemory memory;
};

}  // namespace chat
