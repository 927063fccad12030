/*
 * Builds the chat documents the benchmarks run on and counts the ops each holds in
 * ChatDocument::ops. build_chat writes everything as one actor: a first change that makes the
 * "messages" map and its kChannels lists, then one commit per message. build_actors_chat saves
 * that first change and loads it once per actor. Each peer writes its share of the messages alone,
 * and every peer's later changes are applied to one more copy loaded from the same save. Actor
 * bytes and clock are fixed, so neither varies between builds.
 */
#include "automerge_doc/bench/chat_document.h"

#include <string>
#include <vector>

namespace automerge_doc::bench {
namespace {

std::string message_text(int i) {
    // About 60 code points, a few of them outside ASCII.
    return "Message " + std::to_string(i) +
           ": the build is green again, caf\xC3\xA9 at ten? \xF0\x9F\x91\x8D see the notes";
}

// base_options is moved into Document::create, so each later load gets a fresh Options with the
// same fixed clock and the given actor.
Options base_options_copy(Bytes actor) {
    Options options;
    options.actor = std::move(actor);
    options.clock_seconds = [] { return std::int64_t{1'700'000'000}; };
    return options;
}

// A UTF-8 code point starts at every byte except a continuation byte (top bits 10, 0x80 to 0xBF),
// so a two-byte sequence adds 1 and "ab" adds 2.
std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

ChatDocument build_chat(int count, ChangeSigner signer) {
    Options options;
    options.actor = Bytes(16, 0x42);
    options.clock_seconds = [] { return std::int64_t{1'700'000'000}; };
    ChatDocument b{Document::create(std::move(options))};
    Document& doc = b.doc;
    // An empty signer is left unset, so set_change_signer is only called when build_chat is given
    // one.
    if (signer) doc.set_change_signer(std::move(signer));
    const ObjId messages = *doc.put_object(ObjId::root(), "messages", ObjType::Map);
    std::vector<ObjId> channels;
    for (int c = 0; c < kChannels; ++c) {
        channels.push_back(
            *doc.put_object(messages, "channel-" + std::to_string(c), ObjType::List));
    }
    // The first change holds 1 + kChannels = 11 ops: the map and one list per channel.
    b.ops = 1 + kChannels;
    doc.commit();
    for (int i = 0; i < count; ++i) {
        // Channels are filled round-robin: message 23 goes to channel-3. Inserting at the list's
        // length appends the message after that channel's earlier ones.
        const ObjId& list = channels[static_cast<std::size_t>(i % kChannels)];
        const ObjId m = *doc.insert_object(list, doc.length(list), ObjType::Map);
        (void)doc.put(m, "id", "msg-" + std::to_string(i));
        (void)doc.put(m, "author", std::string(i % 3 ? "user-alice" : "user-bob"));
        (void)doc.put(m, "ts", std::int64_t{1'700'000'000} + i);
        (void)doc.put(m, "parent", std::string());
        (void)doc.put(m, "edited", false);
        const ObjId text = *doc.put_object(m, "text", ObjType::Text);
        const std::string body = message_text(i);
        (void)doc.splice_text(text, 0, 0, body);
        const ObjId reactions = *doc.put_object(m, "reactions", ObjType::List);
        (void)doc.put_object(m, "mentions", ObjType::List);
        // The map insert, five puts and the text, reactions and mentions objects make 9 ops, plus
        // one per code point spliced into the text.
        b.ops += 9 + code_points(body);
        // Message i gets i % 3 reactions, so i = 5 adds two reaction maps and 2 × 3 = 6 ops.
        for (int r = 0; r < i % 3; ++r) {
            const ObjId e =
                *doc.insert_object(reactions, static_cast<std::size_t>(r), ObjType::Map);
            (void)doc.put(e, "emoji", std::string("\xF0\x9F\x8E\x89"));
            (void)doc.put(e, "user", std::string(r ? "user-alice" : "user-bob"));
            b.ops += 3;
        }
        // With one commit per message, count messages give count + 1 changes in all.
        doc.commit();
    }
    return b;
}

ChatDocument build_actors_chat(int actors) {
    // Actor k is 16 bytes of 0x10 + k; for example, k = 3 gives sixteen 0x13 bytes.
    const auto actor_bytes = [](int k) { return Bytes(16, static_cast<std::uint8_t>(0x10 + k)); };
    Options base_options;
    base_options.actor = actor_bytes(0);
    base_options.clock_seconds = [] { return std::int64_t{1'700'000'000}; };
    Document base = Document::create(std::move(base_options));
    const ObjId messages = *base.put_object(ObjId::root(), "messages", ObjType::Map);
    for (int c = 0; c < kChannels; ++c)
        (void)base.put_object(messages, "channel-" + std::to_string(c), ObjType::List);
    const Bytes shared = base.save();

    ChatDocument out{*Document::load(shared, base_options_copy(actor_bytes(0)))};
    out.ops = 1 + kChannels;
    for (int k = 0; k < actors; ++k) {
        Document peer = *Document::load(shared, base_options_copy(actor_bytes(k)));
        const ObjId peer_messages = std::get<ObjRef>(**peer.get(ObjId::root(), "messages")).id;
        // Actor k writes messages k, k + actors, k + 2·actors and so on; with 50 actors, actor 3
        // writes 3, 53, 103 and so on.
        for (int i = k; i < kMessages; i += actors) {
            const ObjId list =
                std::get<ObjRef>(
                    **peer.get(peer_messages, "channel-" + std::to_string(i % kChannels)))
                    .id;
            const ObjId m = *peer.insert_object(list, peer.length(list), ObjType::Map);
            (void)peer.put(m, "id", "msg-" + std::to_string(i));
            (void)peer.put(m, "author", "user-" + std::to_string(k));
            (void)peer.put(m, "ts", std::int64_t{1'700'000'000} + i);
            (void)peer.put(m, "edited", false);
            const ObjId text = *peer.put_object(m, "text", ObjType::Text);
            const std::string body = message_text(i);
            (void)peer.splice_text(text, 0, 0, body);
            (void)peer.put_object(m, "reactions", ObjType::List);
            // There is no parent or mentions field here, so each message costs 7 ops plus its code
            // points.
            out.ops += 7 + code_points(body);
            peer.commit();
        }
        // The first change is the one out already holds from the same save, so only the peer's own
        // commits are applied.
        std::vector<Change> changes = peer.changes();
        changes.erase(changes.begin());  // the shared one
        (void)out.doc.apply_changes(std::move(changes));
    }
    (void)out.doc.put(ObjId::root(), "merged", true);
    out.ops += 1;
    out.doc.commit();
    return out;
}

}  // namespace automerge_doc::bench
