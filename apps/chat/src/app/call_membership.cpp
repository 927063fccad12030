#include "app/call_membership.h"

namespace chat {

void join_voice_channel(ChatApp&, std::string_view, automerge_doc::Document&) {}
void publish_call_state(ChatApp&, automerge_doc::Document&) {}

}  // namespace chat
