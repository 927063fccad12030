/*
 * Builds the access tree a frame publishes and sends semantic actions to their owner. An open
 * search overlay's node is appended after the root, with focus cleared everywhere else; action ids
 * are routed by their prefix.
 */
#include "welm_ui/frame_access.h"

namespace welm_ui {

namespace {

void clear_focus(a11y::AccessNode& node) {
    node.focused = false;
    for (a11y::AccessNode& child : node.children) clear_focus(child);
}

}  // namespace

a11y::AccessNode frame_access_tree(widget::Widget& app, const State& state,
                                   const search::SearchOverlay* overlay) {
    a11y::AccessNode root;
    // An application that publishes no tree gets a bare window root, and whatever it wrote into
    // `root` is dropped.
    if (!app.accessibility(state, root)) {
        root = a11y::AccessNode{};
        root.role = a11y::role::window;
    }
    if (overlay != nullptr && overlay->is_open()) {
        // The overlay takes the keys while it is open: the focus is in it alone.
        clear_focus(root);
        root.children.push_back(overlay->access_node());
    }
    return root;
}

bool frame_semantic_action(widget::Widget& app, search::SearchOverlay* overlay,
                           std::string_view action_id, const a11y::SemanticRequest& request,
                           automerge_doc::Document& doc) {
    // Only ids beginning with "search-overlay" reach the overlay, and only while it is open; when
    // it is closed such ids fall through to the application.
    if (overlay != nullptr && overlay->is_open() && action_id.starts_with("search-overlay")) {
        return overlay->perform_semantic_action(action_id, request, app, doc);
    }
    return app.perform_semantic_action(action_id, request, doc);
}

}  // namespace welm_ui
