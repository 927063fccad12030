// Call state of voice channels: "voice"/<channel>/<user> holds each participant's ticket and
// flags. Read with read_call_participants.
#pragma once

#include <string_view>

#include "doc/access.h"

namespace chat {

// The flags of SetCallState, always written together in this order.
struct CallState {
    bool talking = false;
    bool muted = false;
    bool deafened = false;
    bool audio_only = false;

    bool operator==(const CallState&) const = default;
};

// The channel's call map, created on demand.
DocResult<ObjId> voice_entry(Document& doc, std::string_view channel);
// A new participant (no "talking" yet) gets all five flags false; joining again keeps what is
// stored.
DocStatus join_call(Document& doc, std::string_view channel, std::string_view user);
// Deletes the participant; creates nothing.
void leave_call(Document& doc, std::string_view channel, std::string_view user);
// Writes the four flags unconditionally; "sharing" and "ticket" stay.
DocStatus set_call_state(Document& doc, std::string_view channel, std::string_view user,
                         const CallState& state);
// Writes "sharing" only when it differs.
DocStatus set_screen_share(Document& doc, std::string_view channel, std::string_view user, bool sharing);
// Writes "ticket" only when it differs.
DocStatus set_call_ticket(Document& doc, std::string_view channel, std::string_view user,
                          std::string_view ticket);

}  // namespace chat
