/*
 * Helpers over the chat records: the name and blob that every attachment kind shares, and the
 * lower-case stored words for presence and channel kind. Unknown words fall back to Online or
 * Text.
 */
#include "model/records.h"

namespace chat {

const std::string& attachment_name(const Attachment& a) {
    // The lambda returns a reference into the active alternative, so the result stays valid only
    // while `a` lives and is not reassigned.
    return std::visit([](const auto& kind) -> const std::string& { return kind.name; }, a);
}

const std::string& attachment_blob(const Attachment& a) {
    return std::visit([](const auto& kind) -> const std::string& { return kind.blob; }, a);
}

std::string_view presence_name(Presence p) {
    switch (p) {
        case Presence::Online: return "online";
        case Presence::Idle: return "idle";
        case Presence::Dnd: return "dnd";
        case Presence::Offline: return "offline";
    }
    // Reached only for a value outside the four enumerators; it is named "online", which matches
    // the fallback of parse_presence.
    return "online";
}

Presence parse_presence(std::string_view text) {
    if (text == "idle") return Presence::Idle;
    if (text == "dnd") return Presence::Dnd;
    if (text == "offline") return Presence::Offline;
    return Presence::Online;
}

ChannelKind parse_channel_kind(std::string_view text) {
    // The match is exact, so "Voice" (the JSON form) gives Text here.
    return text == "voice" ? ChannelKind::Voice : ChannelKind::Text;
}

std::string_view channel_kind_name(ChannelKind kind) {
    return kind == ChannelKind::Voice ? "voice" : "text";
}

}  // namespace chat
