#include "app/input.h"

namespace chat {

void handle_input_event(ChatApp&, const welm_ui::Event&, const welm_ui::EventContext&, automerge_doc::Document&,
                        bool&, double) {}

}  // namespace chat
