// Keyboard, pointer, scroll and right-click handling of the window, and the context menu.
#pragma once

#include "app/chat_app.h"
#include "automerge_doc/document.h"
#include "welm_ui/event.h"

namespace chat {

// ChatApp::handle_event: sets `handled` when the event changed something or was consumed.
void handle_input_event(ChatApp& app, const welm_ui::Event& event, const welm_ui::EventContext& context,
                        automerge_doc::Document& doc, bool& handled, double scale_factor);

}  // namespace chat
