// Painting one frame of the window and routing one input event.
#pragma once

#include "app/chat_app.h"
#include "automerge_doc/document.h"
#include "welm_ui/event.h"
#include "welm_ui/state.h"

namespace chat {

// Paints the window and refills the hit targets of the frame.
void draw_frame(ChatApp& app, welm_ui::State& state, welm_ui::Painter& painter);

// Hands one input event to the window; sets `handled` when it was consumed.
void handle_input_event(ChatApp& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                        automerge_doc::Document& doc, bool& handled, double scale_factor);

}  // namespace chat
