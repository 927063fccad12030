// One frame of an application, in the order every host runs it: the window, the headless run
// and the screenshot all go through FrameSequence::run, so they cannot drift apart.
//
//   1. begin      the host's start: the document store's before_frame, what the host feeds in
//                 before the application reads the document (host events, outside callers)
//   2. sync       the application reads the document; its relayout request is taken
//   3. synced     the host decides whether this frame paints
//   4. layout     painted frames: build_layout, the children's sync, compute at the host's size,
//                 apply_layout; frames that do not paint only sync the children
//   5. laid_out   the host places what follows the layout (surfaces, menus)
//   6. paint      the host opens its scene and has the application drawn into it (FramePaint),
//                 then draws its own layers over it
//   7. finished   the host's work once the frame is made, painted or not (calls it follows,
//                 services told of the frame)
//   8. end        the document store's after_frame with the application's action reports, taken
//                 last so that they hold what step 7 dispatched
//
// A host answers every step (FrameHost has no default answers), so a host that forgets one
// does not compile.
#pragma once

#include <chrono>
#include <optional>

#include "welm_ui/geometry.h"
#include "welm_ui/layout.h"
#include "welm_ui/state.h"
#include "welm_ui/widget.h"

namespace automerge_doc {
class Document;
}

namespace welm_ui {

class Scene;

using FrameClock = std::chrono::steady_clock;

// What the paint step hands the host: the application drawn into the host's scene.
class FramePaint {
public:
    FramePaint(widget::Widget& app, Size size) : app_(app), size_(size) {}

    // Fills the frame with the theme's window background, draws the application with the host's
    // permission and presence contexts and closes its layers. The painter is returned for the
    // host's own layers over the application; it refers to `scene` and `context`.
    Painter draw_app(State& state, Scene& scene, DrawContext& context, const PermissionContext& permissions,
                     const PresenceCtx& presence);

    Size size() const { return size_; }

private:
    widget::Widget& app_;
    Size size_;
};

class FrameHost {
public:
    virtual ~FrameHost() = default;

    // Step 1; the document the frame reads.
    virtual automerge_doc::Document& begin_frame(FrameClock::time_point now) = 0;
    // Step 3; whether the frame paints. `relayout_requested`: the application asked for a new
    // layout while it synced.
    virtual bool synced(FrameClock::time_point now, bool relayout_requested) = 0;
    // The logical size the frame is laid out in.
    virtual Size layout_size() const = 0;
    // Step 5, painted frames only.
    virtual void laid_out(Size size) = 0;
    // Step 6, painted frames only; false when the frame could not be painted (the frame then
    // ends there, without steps 7 and 8).
    virtual bool paint(FrameClock::time_point now, FramePaint& paint) = 0;
    // Step 7.
    virtual void finished(FrameClock::time_point now, bool painted) = 0;
    // Step 8.
    virtual void end_frame(FrameClock::time_point now, std::optional<widget::Heads> reports) = 0;
};

class FrameSequence {
public:
    // Runs one frame of `app` for `host`; false when the host could not paint it.
    bool run(widget::Widget& app, FrameHost& host, FrameClock::time_point now);

    // The layout the last painted frame computed: events and hit tests go against it.
    const LayoutTree& tree() const { return tree_; }
    const NodeMap& nodes() const { return nodes_; }
    LayoutContext layout_context() const { return LayoutContext{&tree_, root_}; }

    // Whether a widget `app` laid out (not `app` itself) asks for another frame soon.
    bool children_animating(const widget::Widget& app) const;

private:
    void sync_children(const widget::Widget& app, automerge_doc::Document& doc);

    LayoutTree tree_;
    NodeMap nodes_;
    std::optional<NodeId> root_;
};

}  // namespace welm_ui
