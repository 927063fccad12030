// The access tree of one frame as the layer publishes it: the application's tree, with the
// layer's own panels over the window (the search while it is open) as the last children of its
// root; and the road of a semantic action to whichever of them owns its id.
#pragma once

#include <string_view>

#include "welm_ui/a11y.h"
#include "welm_ui/search_overlay.h"
#include "welm_ui/widget.h"

namespace welm_ui {

a11y::AccessNode frame_access_tree(widget::Widget& app, const State& state,
                                   const search::SearchOverlay* overlay);

// The overlay's ids go to the overlay (while it is open), every other id to the application.
bool frame_semantic_action(widget::Widget& app, search::SearchOverlay* overlay,
                           std::string_view action_id, const a11y::SemanticRequest& request,
                           automerge_doc::Document& doc);

}  // namespace welm_ui
