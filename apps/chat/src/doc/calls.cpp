/*
 * Keeps each voice channel's participants under the root "voice" map. voice_entry creates the
 * "voice" map and the channel's map on demand, and the participant helper goes one level further
 * to the user's map, so every writer except leave_call creates the path it writes to. An error
 * from any level is passed back unchanged, while put_flag discards the result of each single put.
 * leave_call only looks up, and returns quietly when the voice map or the channel map is missing.
 */
#include "doc/calls.h"

namespace chat {

namespace {

// Resolves voice/<channel>/<user>, creating each level; an error at the channel level is returned
// before the user map is attempted.
DocResult<ObjId> participant(Document& doc, std::string_view channel, std::string_view user) {
    auto call = voice_entry(doc, channel);
    if (!call) return welm::unexpected(std::move(call).error());
    return ensure_map(doc, *call, user);
}

// The put's result is dropped, so callers report success once the participant map exists.
void put_flag(Document& doc, const ObjId& map, std::string_view key, bool value) {
    (void)doc.put(map, key, value);
}

}  // namespace

DocResult<ObjId> voice_entry(Document& doc, std::string_view channel) {
    auto voice = ensure_map(doc, ObjId::root(), "voice");
    if (!voice) return welm::unexpected(std::move(voice).error());
    return ensure_map(doc, *voice, channel);
}

DocStatus join_call(Document& doc, std::string_view channel, std::string_view user) {
    auto entry = participant(doc, channel, user);
    if (!entry) return welm::unexpected(std::move(entry).error());
    auto talking = doc.get(*entry, "talking");
    if (talking && *talking) return {};  // joined before: keep the stored flags and ticket
    // Resets the five flags one at a time; the "ticket" key is not touched here.
    for (std::string_view key : {"talking", "muted", "deafened", "audio_only", "sharing"}) {
        put_flag(doc, *entry, key, false);
    }
    return {};
}

void leave_call(Document& doc, std::string_view channel, std::string_view user) {
    auto voice = get_map(doc, ObjId::root(), "voice");
    if (!voice) return;
    auto call = get_map(doc, *voice, channel);
    if (!call) return;
    (void)doc.delete_key(*call, user);
}

DocStatus set_call_state(Document& doc, std::string_view channel, std::string_view user,
                         const CallState& state) {
    auto entry = participant(doc, channel, user);
    if (!entry) return welm::unexpected(std::move(entry).error());
    put_flag(doc, *entry, "talking", state.talking);
    put_flag(doc, *entry, "muted", state.muted);
    put_flag(doc, *entry, "deafened", state.deafened);
    put_flag(doc, *entry, "audio_only", state.audio_only);
    return {};
}

DocStatus set_screen_share(Document& doc, std::string_view channel, std::string_view user, bool sharing) {
    auto entry = participant(doc, channel, user);
    if (!entry) return welm::unexpected(std::move(entry).error());
    // Comparing first leaves the document unchanged when the flag already matches, so repeated
    // calls with the same value add no change.
    if (get_bool(doc, *entry, "sharing") != sharing) put_flag(doc, *entry, "sharing", sharing);
    return {};
}

DocStatus set_call_ticket(Document& doc, std::string_view channel, std::string_view user,
                          std::string_view ticket) {
    auto entry = participant(doc, channel, user);
    if (!entry) return welm::unexpected(std::move(entry).error());
    // As with "sharing": an equal ticket writes nothing, so re-sending the same ticket makes no
    // change.
    if (get_str(doc, *entry, "ticket") != ticket) (void)doc.put(*entry, "ticket", std::string(ticket));
    return {};
}

}  // namespace chat
