// Work the interactive window does between frames for parties outside the application: the
// desktop's assistive technology, scripts and agents. A service's own threads only receive
// requests and hand them over; everything that touches the application or its document runs on
// the UI thread, in the calls below.
#pragma once

#include <functional>
#include <string>

#include "welm_ui/geometry.h"

namespace automerge_doc {
class Document;
}

namespace welm_actions {
class ActionRegistry;
}

namespace welm_ui {

class State;

namespace widget {
class Widget;
}

namespace launch {

// What the frame loop lends a service for one call.
struct ServiceContext {
    widget::Widget& app;
    automerge_doc::Document& doc;
    State& state;
    Point window_origin;  // the window's top-left corner on the screen, in pixels
    double scale = 1.0;   // pixels per logical pixel
    bool window_focused = false;
};

class LoopService {
  public:
    virtual ~LoopService() = default;

    // Runs what arrived since the last call; called when the service woke the loop and before
    // every frame. Returns whether a frame should follow (the application may have changed).
    virtual bool serve(ServiceContext& context) = 0;
    // After every frame has been drawn.
    virtual void after_frame(ServiceContext& context) { (void)context; }
};

// What a window's services are made with.
struct ServiceSetup {
    std::string application_id;    // "so.welm.chat": the bus name and object path of the services
    std::string application_name;  // shown to assistive technology
    // The action registry the application registered its decoders in; lives as long as the
    // services.
    const welm_actions::ActionRegistry* registry = nullptr;
    // Wakes the frame loop so that it calls serve soon; safe from any thread.
    std::function<void()> wake;
};

}  // namespace launch
}  // namespace welm_ui
