/*
 * Drives one frame through a FrameHost. The application syncs from the host's document; when the
 * host paints, the layout tree and node map are rebuilt, computed and applied, then FramePaint
 * draws into the host's scene. The tree and map persist until the next painted frame, so hit tests
 * between frames use them.
 */
#include "welm_ui/frame_sequence.h"

#include "welm_ui/scene.h"

namespace welm_ui {

Painter FramePaint::draw_app(State& state, Scene& scene, DrawContext& context, const PermissionContext& permissions,
                             const PresenceCtx& presence) {
    // The background goes first, so areas the application leaves undrawn show the theme's window
    // colour.
    scene.fill(Rect{0, 0, size_.width, size_.height}, state.theme().window_background, Transform::identity());
    Painter painter = state.painter(scene, Transform::identity(), context);
    app_.draw_with_context(state, painter, permissions, presence);
    scene.close_layers();
    return painter;
}

bool FrameSequence::run(widget::Widget& app, FrameHost& host, FrameClock::time_point now) {
    automerge_doc::Document& doc = host.begin_frame(now);
    app.sync(doc);
    const bool relayout = app.take_relayout_request();
    // A frame that does not paint keeps the previous layout: children are synced through the old
    // node map, and build, compute and paint are skipped.
    if (!host.synced(now, relayout)) {
        sync_children(app, doc);
        host.finished(now, false);
        host.end_frame(now, app.take_action_reports());
        return true;
    }
    // Both containers are emptied before the build, so the new map holds only the widgets laid out
    // in this frame.
    tree_.clear();
    nodes_.clear();
    root_ = app.build_layout(tree_, nodes_);
    sync_children(app, doc);
    const Size size = host.layout_size();
    // The layout is applied only when there is a root and compute succeeds; laid_out is told the
    // size either way.
    if (root_ && tree_.compute(*root_, size.width, size.height)) app.apply_layout(tree_, *root_, Point{0.0, 0.0});
    host.laid_out(size);
    FramePaint paint(app, size);
    // A failed paint returns at once, so neither finished nor the store's after_frame runs for
    // this frame.
    if (!host.paint(now, paint)) return false;
    host.finished(now, true);
    host.end_frame(now, app.take_action_reports());
    return true;
}

bool FrameSequence::children_animating(const widget::Widget& app) const {
    for (const auto& [node, w] : nodes_.entries()) {
        (void)node;
        // The application itself is left out here; its own animation request is checked elsewhere.
        if (w != &app && w->needs_animation_frame()) return true;
    }
    return false;
}

void FrameSequence::sync_children(const widget::Widget& app, automerge_doc::Document& doc) {
    for (const auto& [node, w] : nodes_.entries()) {
        (void)node;
        if (w != &app) w->sync(doc);
    }
}

}  // namespace welm_ui
