// The widget interface: every object the layer drives (the application object and the
// layer's own widgets) answers these operations. The steps of a frame (sync, build_layout,
// apply_layout, draw, handle_event: see frame_sequence.h) have no default: every widget says
// what it does in each, if only that it does nothing. The other operations have a default answer
// (none, false, zero, an empty list, or nothing done), so a widget overrides only what it needs;
// the build requires `override` on every override (-Wsuggest-override), so one whose name or
// signature drifts from the interface fails to compile instead of falling back to the default.
//
// The operations are declared in the interface's fixed order. Types that belong to other
// libraries (the document, actions, accessibility, floating surfaces, search) are only
// declared here; operations that produce them fill a caller's object or return a pointer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "welm_ui/event.h"
#include "welm_ui/geometry.h"
#include "welm_ui/layout.h"
#include "welm_ui/text.h"

namespace automerge_doc {
class Document;
}

namespace welm_actions {
struct EncodedAction;
struct ActionContext;
struct Resource;
class TypedAction;
}  // namespace welm_actions

namespace welm_ui {

class State;
struct Painter;
class PermissionContext;
class PresenceCtx;
struct OutsideDispatch;

namespace a11y {
struct AccessNode;
struct SemanticRequest;
struct SemanticBinding;
}  // namespace a11y

namespace realtime {
class RealtimeHost;
class RealtimeContinuity;
}  // namespace realtime

namespace floating_surface {
class FloatingSurfaceHost;
}

namespace search {
class SearchProvider;
}

namespace widget {

// 32-byte change hashes, the document heads.
using Heads = std::vector<std::array<std::uint8_t, 32>>;

// A node of the access tree that stands for something the widget drew, not a widget.
struct SyntheticId {
    std::uint32_t kind = 0;
    std::uint64_t index = 0;
    bool operator==(const SyntheticId&) const = default;
};

// The three-way answer to an operation request.
struct OperationResult {
    enum class Kind : std::uint8_t { NotHandled, Handled, Failed };
    Kind kind = Kind::NotHandled;
    std::string error;  // for Failed

    static OperationResult handled() { return {Kind::Handled, {}}; }
    static OperationResult not_handled() { return {Kind::NotHandled, {}}; }
    static OperationResult failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    bool operator==(const OperationResult&) const = default;
};

// The host's record of an operation request's outcome.
struct OperationOutcome {
    OperationResult::Kind kind = OperationResult::Kind::NotHandled;
    std::string error;                // for Failed
    std::vector<std::string> reports;  // for Handled
    bool operator==(const OperationOutcome&) const = default;
};

enum class CursorShape : std::uint8_t { Unset, Default, Pointer, Text, Grab, Grabbing };

class Widget {
public:
    virtual ~Widget() = default;

    // The widget seen as a realtime host; none by default.
    virtual realtime::RealtimeHost* realtime_host() { return nullptr; }
    virtual const floating_surface::FloatingSurfaceHost* floating_surface_host() const { return nullptr; }
    virtual floating_surface::FloatingSurfaceHost* floating_surface_host_mut() { return nullptr; }

    // Per-frame sync with the document, on the UI thread, before layout and drawing.
    virtual void sync(automerge_doc::Document& doc) = 0;

    // The sizes and weights of the text most frames draw: the window has their fonts chosen on a
    // worker while it prepares the first frame (TextRenderer::preload_fonts). None by default.
    virtual std::span<const FontChoice> text_fonts() const { return {}; }

    virtual const realtime::RealtimeContinuity* realtime_continuity() const { return nullptr; }
    virtual realtime::RealtimeContinuity* realtime_continuity_mut() { return nullptr; }

    // Adds the widget's nodes to `tree`, records which widget owns each in `nodes`, and returns
    // its root node; none when the widget takes no part in layout (its owner places it).
    virtual std::optional<NodeId> build_layout(LayoutTree& tree, NodeMap& nodes) = 0;
    // Reads the computed layout of `root`; `origin` is where the parent's box starts.
    virtual void apply_layout(const LayoutTree& tree, NodeId root, Point origin) = 0;
    virtual void draw(State& state, Painter& painter) = 0;
    // Sets `handled` when the event changed something or was consumed; leaves it otherwise.
    // Pointer positions and pixel scroll deltas are physical pixels: divide them by
    // `scale_factor`.
    virtual void handle_event(const Event& event, const EventContext& context, automerge_doc::Document& doc,
                              bool& handled, double scale_factor, const LayoutContext& layout) = 0;

    // Payload kinds of the operations this widget performs.
    virtual std::vector<std::string> operation_kinds() const { return {}; }
    virtual std::string_view type_name() const { return {}; }
    virtual Rect bounds() const { return {}; }
    virtual bool has_open_popup() const { return false; }

    virtual CursorShape cursor_shape() const { return CursorShape::Unset; }
    virtual std::optional<std::string> tooltip() const { return std::nullopt; }
    virtual void set_focus(bool focused) { (void)focused; }

    // Fills `root` with the widget's access tree; false (nothing filled) by default.
    virtual bool accessibility(const State& state, a11y::AccessNode& root) {
        (void)state;
        (void)root;
        return false;
    }
    virtual std::optional<Rect> synthetic_accessibility_rect(SyntheticId id) const {
        (void)id;
        return std::nullopt;
    }
    virtual bool focus_synthetic_accessibility(SyntheticId id) {
        (void)id;
        return false;
    }
    virtual bool perform_semantic_action(std::string_view action_id, const a11y::SemanticRequest& request,
                                         automerge_doc::Document& doc) {
        (void)action_id;
        (void)request;
        (void)doc;
        return false;
    }

    // Capability queries. First: the widget must be drawn again every frame. Second: it paints
    // its whole bounds. Third: it changed since it was last drawn (it then reports its damaged
    // rectangles through report_window_rect).
    virtual bool redraws_every_frame() const { return false; }
    virtual bool paints_whole_bounds() const { return false; }

    // Appends the semantic action bindings of the widget to `out`; nothing by default.
    virtual void semantic_action_bindings(const State& state, std::vector<a11y::SemanticBinding>& out) {
        (void)state;
        (void)out;
    }

    // Appends the root action resources; nothing by default.
    virtual void root_resources(automerge_doc::Document& doc, std::vector<welm_actions::Resource>& out) {
        (void)doc;
        (void)out;
    }
    // Fills `out` with the resource tree at `address`; false when there is none.
    virtual bool resource_at(automerge_doc::Document& doc, std::string_view address, welm_actions::Resource& out) {
        (void)doc;
        (void)address;
        (void)out;
        return false;
    }
    // Appends the widget's search providers over the document as it is now; they may be queried
    // from another thread.
    virtual void search_provider(automerge_doc::Document& doc, std::vector<std::shared_ptr<search::SearchProvider>>& out) {
        (void)doc;
        (void)out;
    }

    // What the document's changes since the last call touched, as one JSON object for callers
    // that wait for news (the automation interface's change signal); none when nothing they
    // follow changed, and always none on the first call. The layer's own addition.
    virtual std::optional<std::string> take_document_changes(const automerge_doc::Document& doc) {
        (void)doc;
        return std::nullopt;
    }

    // The document heads noted before the first change dispatched since the last call, moved
    // out; none when nothing was dispatched.
    virtual std::optional<Heads> take_action_reports() { return std::nullopt; }

    virtual OperationResult chat_operation_result(const welm_actions::EncodedAction& operation,
                                                  std::uint8_t operation_type, automerge_doc::Document& doc) {
        (void)operation;
        (void)operation_type;
        (void)doc;
        return OperationResult::not_handled();
    }
    virtual OperationOutcome operation_outcome(const welm_actions::EncodedAction& operation,
                                               std::uint8_t operation_type, automerge_doc::Document& doc,
                                               const welm_actions::ActionContext& host_context) {
        (void)operation;
        (void)operation_type;
        (void)doc;
        (void)host_context;
        return {};
    }
    virtual OperationOutcome operation_outcome_without_context(const welm_actions::EncodedAction& operation,
                                                               std::uint8_t operation_type,
                                                               automerge_doc::Document& doc) {
        (void)operation;
        (void)operation_type;
        (void)doc;
        return {};
    }

    virtual bool floating_drag_active() const { return false; }
    // Whether another frame is needed soon (an animation is running).
    virtual bool needs_animation_frame() const { return false; }
    virtual std::optional<Rect> popup_rect() const { return std::nullopt; }
    // Whether the widget asked for a new layout since the last call; clears the request.
    virtual bool take_relayout_request() { return false; }

    virtual bool has_damage() const { return false; }
    // Appends the rectangles the widget needs redrawn.
    virtual void report_window_rect(std::vector<Rect>& rects) { (void)rects; }

    // Draws with the host's permission and presence contexts. By default: draw.
    virtual void draw_with_context(State& state, Painter& painter, const PermissionContext& permissions,
                                   const PresenceCtx& presence) {
        (void)permissions;
        (void)presence;
        draw(state, painter);
    }

    // Whether frames must keep coming at the animation rate although nothing animates (work
    // polled in sync is in flight: a call, a worker result). The layer's own addition.
    virtual bool needs_steady_frames() const { return false; }

    // Runs an action that a caller outside the window sent (already decoded through the action
    // registry) through the widget's own typed dispatch, filling `out`; false when the action
    // is none of the widget's. The layer's own addition.
    virtual bool dispatch_outside_action(const welm_actions::TypedAction& action,
                                         const welm_actions::EncodedAction& encoded, automerge_doc::Document& doc,
                                         OutsideDispatch& out) {
        (void)action;
        (void)encoded;
        (void)doc;
        (void)out;
        return false;
    }
};

}  // namespace widget
}  // namespace welm_ui
