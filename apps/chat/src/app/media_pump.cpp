#include "app/media_pump.h"

namespace chat {

void pump_call_media(ChatApp&, automerge_doc::Document&) {}
void connect_call_peers(ChatApp&, automerge_doc::Document&) {}
bool publish_media_frame(ChatApp&, std::string_view, MediaKind, std::uint64_t, std::span<const std::uint8_t>) {
    return false;
}

}  // namespace chat
