// Work the interactive window does between frames for parties outside the application: the
// desktop's assistive technology, scripts and agents. A service's own threads only receive
// requests and hand them over; everything that touches the application or its document runs on
// the UI thread, in the calls below.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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

namespace a11y {
struct AccessNode;
struct SemanticRequest;
}  // namespace a11y

namespace launch {

// What the frame loop lends a service for one call.
struct ServiceContext {
    widget::Widget& app;
    automerge_doc::Document& doc;
    State& state;
    Point window_origin;  // the window's top-left corner on the screen, in pixels
    double scale = 1.0;   // pixels per logical pixel
    bool window_focused = false;
    // The frame's access tree as the layer publishes it: the application's, with the layer's own
    // panels over the window (the search while it is open) after its nodes; false when there is
    // none. Unset: the application's tree alone.
    std::function<bool(a11y::AccessNode& root)> access_tree{};
    // A semantic action on a node of that tree, performed by whichever owns the node. Unset: the
    // application's.
    std::function<bool(std::string_view id, const a11y::SemanticRequest& request)>
        semantic_action{};
    // Shows the window and raises it above the others (for a second start of the program).
    // Unset: there is no window to show.
    std::function<void()> present{};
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
