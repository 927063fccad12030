/*
 * Builds a benchmark workspace with one workspace, four users, `channels` text channels and a
 * "messages" map holding one list per channel, then appends `messages` messages round-robin over
 * those lists with one commit per message. history_message derives every field of a message from
 * its index alone, and append_message writes those fields in the message-map layout. The actor
 * bytes and the clock are fixed, so repeated builds get the same actor and the same timestamps.
 */
#include "doc/bench/history.h"

#include <cstdio>

#include "doc/structure.h"

namespace chat::bench {
namespace {

// Serves both as the document clock and as the timestamp of each channel's first message.
constexpr std::int64_t kStart = 1'782'400'000;
// kUsers and kNames are parallel arrays; index 3 is the local user.
const char* const kUsers[] = {"u_vessa", "u_joren", "u_kilda", "u_me"};
const char* const kNames[] = {"Vessa Moreau", "Joren Alt", "Kilda Sand", "You"};

std::string message_text(std::size_t i) {
    std::string text =
        "Message " + std::to_string(i) +
        ": the build is green again, caf\xC3\xA9 at ten? \xF0\x9F\x91\x8D see the notes";
    // Every ninth message, starting at i = 4, gets the longer text so that it wraps.
    if (i % 9 == 4)
        text +=
            " and a longer thought that goes on for a while, so that it wraps onto a second line";
    return text;
}

// The i-th message, the k-th of its channel.
Message history_message(std::size_t i, std::size_t channels) {
    // Messages go round-robin, so k is the position within the channel: with 3 channels, i = 7
    // lands in channel 1 at k = 2.
    const std::size_t k = i / channels;
    Message m;
    // The author changes every three messages of a channel and cycles through all four users: k
    // 0–2 is u_vessa, 3–5 u_joren, and 9–11 u_me.
    m.author = kUsers[(k / 3) % 4];
    // Messages of one channel are 40 seconds apart.
    m.ts = kStart + static_cast<std::int64_t>(k) * 40;
    m.text = message_text(i);
    // Replies to the message six places earlier in the same channel: with 3 channels, i = 20 (k =
    // 6) replies to i = 2. Because k ≥ 6 here, the index cannot wrap.
    if (k % 7 == 6) m.parent = history_message_id(i - 6 * channels);
    // Gets i % 3 reactions: the first by u_joren, the second by u_kilda, each with a different
    // emoji.
    for (std::size_t r = 0; r < i % 3; ++r)
        m.reactions.push_back(
            Reaction{r ? "\xF0\x9F\x8E\x89" : "\xF0\x9F\x91\x8D", {kUsers[r + 1]}});
    if (i % 5 == 0) m.mentions.push_back(Mention{"u_kilda", 0, 7, false});
    // Every tenth message is edited once, and its history entry carries the message's own
    // timestamp.
    if (i % 10 == 9) {
        m.edited = true;
        m.history.push_back(EditHistoryEntry{m.ts, "the text before the edit"});
    }
    if (i % 20 == 19)
        m.attachment = ImageAttachment{"call-overlay-v3.png", std::string(64, 'a'), 640, 360};
    return m;
}

using automerge_doc::ObjId;
using automerge_doc::ObjType;

// The message map as insert_message writes it, key for key; written here without its lookup of
// the id, so that the same history can be built with any version of the writers.
void append_message(automerge_doc::Document& doc, const ObjId& list, const std::string& id,
                    const Message& m) {
    // Appends the map at the end of the channel's list.
    const ObjId map = *doc.insert_object(list, doc.length(list), ObjType::Map);
    (void)doc.put(map, "id", id);
    (void)doc.put(map, "author", m.author);
    (void)doc.put(map, "ts", m.ts);
    (void)doc.put(map, "parent", m.parent.value_or(std::string()));
    (void)doc.put(map, "edited", m.edited);
    const ObjId text = *doc.put_object(map, "text", ObjType::Text);
    (void)doc.splice_text(text, 0, 0, m.text);
    const ObjId reactions = *doc.put_object(map, "reactions", ObjType::List);
    // Writes one entry per user of a reaction, so a reaction with two users becomes two entries.
    for (const Reaction& reaction : m.reactions) {
        for (const std::string& user : reaction.users) {
            const ObjId entry = *doc.insert_object(reactions, doc.length(reactions), ObjType::Map);
            (void)doc.put(entry, "emoji", reaction.emoji);
            (void)doc.put(entry, "user", user);
        }
    }
    const ObjId mentions = *doc.put_object(map, "mentions", ObjType::List);
    for (const Mention& mention : m.mentions) {
        const ObjId entry = *doc.insert_object(mentions, doc.length(mentions), ObjType::Map);
        (void)doc.put(entry, "user", mention.user);
        (void)doc.put(entry, "start", static_cast<std::int64_t>(mention.start));
        (void)doc.put(entry, "len", static_cast<std::int64_t>(mention.len));
        (void)doc.put(entry, "agent", mention.is_agent);
    }
    const ObjId history = *doc.put_object(map, "history", ObjType::List);
    for (const EditHistoryEntry& entry : m.history) {
        const ObjId record = *doc.insert_object(history, doc.length(history), ObjType::Map);
        (void)doc.put(record, "ts", entry.ts);
        (void)doc.put(record, "text", entry.text);
    }
    // Only image attachments are written.
    if (const auto* image = m.attachment ? std::get_if<ImageAttachment>(&*m.attachment) : nullptr) {
        const ObjId att = *doc.put_object(map, "attachment", ObjType::Map);
        (void)doc.put(att, "kind", std::string("image"));
        (void)doc.put(att, "name", image->name);
        (void)doc.put(att, "blob", image->blob);
        (void)doc.put(att, "w", static_cast<std::int64_t>(image->w));
        (void)doc.put(att, "h", static_cast<std::int64_t>(image->h));
    }
}

}  // namespace

std::string history_message_id(std::size_t i) {
    char id[40];
    // Zero-padded lowercase hex makes i = 255 give "m_" followed by 29 zeros and "0ff"; the 35
    // characters plus the terminator fit in 40.
    std::snprintf(id, sizeof id, "m_%032zx", i);
    return id;
}

History build_history(std::size_t messages, std::size_t channels) {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes(16, 0x42);
    options.clock_seconds = [] { return kStart; };
    History h{automerge_doc::Document::create(std::move(options)), "ws_bench", {}, kUsers[3]};
    automerge_doc::Document& doc = h.doc;
    (void)write_workspace(doc, h.workspace, "Bench", "B", 0, 0);
    for (std::size_t u = 0; u < 4; ++u)
        (void)write_user(doc, kUsers[u], kNames[u], "", static_cast<std::int64_t>(u),
                         Presence::Online);
    for (std::size_t c = 0; c < channels; ++c) {
        h.channels.push_back("c_" + std::to_string(c));
        (void)write_channel(doc, h.channels.back(), h.workspace, "", "channel-" + std::to_string(c),
                            "", false, static_cast<std::uint32_t>(c));
    }
    (void)doc.put(automerge_doc::ObjId::root(), "seeded", true);
    const ObjId lists = *doc.put_object(ObjId::root(), "messages", ObjType::Map);
    std::vector<ObjId> channel_lists;
    for (const std::string& channel : h.channels)
        channel_lists.push_back(*doc.put_object(lists, channel, ObjType::List));
    // Commits the setup on its own, so that each later change holds exactly one message.
    doc.commit();
    for (std::size_t i = 0; i < messages; ++i) {
        // `channels` must be at least one, because it divides here.
        append_message(doc, channel_lists[i % channels], history_message_id(i),
                       history_message(i, channels));
        doc.commit();
    }
    return h;
}

}  // namespace chat::bench
