// The index of message ids answers as a scan of the lists would, whichever way the document
// changed: through the message writers, through raw writes, through received changes, on
// another document in between.
#include "doc/message_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/structure.h"
#include "doc/tests/doc_test_support.h"

namespace chat {
namespace {

using namespace chat::testing;

// The first map of the channel's list with that id, found by walking the list.
std::optional<ObjId> scan(const Document& doc, std::string_view channel, std::string_view id) {
    // Any level may be missing (no messages map, no list under the channel), and then nothing is
    // found.
    auto messages = get_map(doc, ObjId::root(), "messages");
    if (!messages) return std::nullopt;
    auto list = get_list(doc, *messages, channel);
    if (!list) return std::nullopt;
    // Walks from index 0, so with duplicate ids the earliest map wins, and find_message must
    // agree.
    for (std::size_t i = 0; i < doc.length(*list); ++i) {
        auto map = get_map_at(doc, *list, i);
        if (map && get_str(doc, *map, "id") == id) return map;
    }
    return std::nullopt;
}

// True if the list under any channel key holds a map with that id; keys whose value is not a list
// yield nothing.
bool scan_anywhere(const Document& doc, std::string_view id) {
    auto messages = get_map(doc, ObjId::root(), "messages");
    if (!messages) return false;
    for (const std::string& channel : doc.keys(*messages)) {
        if (scan(doc, channel, id)) return true;
    }
    return false;
}

// The places in the channel's list of the maps whose "parent" is `parent`.
std::vector<std::size_t> scan_replies(const Document& doc, std::string_view channel,
                                      std::string_view parent) {
    std::vector<std::size_t> out;
    auto messages = get_map(doc, ObjId::root(), "messages");
    auto list = messages ? get_list(doc, *messages, channel) : std::nullopt;
    if (!list) return out;
    for (std::size_t i = 0; i < doc.length(*list); ++i) {
        auto map = get_map_at(doc, *list, i);
        // Positions are list indexes in ascending order, which replies(...).position must match
        // one for one.
        if (map && get_str(doc, *map, "parent") == parent) out.push_back(i);
    }
    return out;
}

// Like make_doc but with a chosen actor, so the first test's three documents can exchange changes
// as distinct actors.
Document doc_of(std::uint8_t actor) {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{actor, actor};
    options.clock_seconds = [] { return std::int64_t{7}; };
    return Document::create(std::move(options));
}

Message message(std::string_view text) {
    Message m;
    m.author = "u_1";
    m.ts = 100;
    m.text = std::string(text);
    return m;
}

Message reply(std::string_view text, std::string_view parent) {
    Message m = message(text);
    m.parent = std::string(parent);
    return m;
}

ObjId list_of(Document& doc, std::string_view channel) {
    return *get_list(doc, *get_map(doc, ObjId::root(), "messages"), channel);
}

// A map with "id" written straight into a list, as a peer or an older program might.
ObjId raw_message(Document& doc, std::string_view channel, std::size_t index, std::string_view id) {
    // Inserting at `index` shifts every later element, which the index must follow without any
    // writer telling it.
    const ObjId map = *doc.insert_object(list_of(doc, channel), index, ObjType::Map);
    put(doc, map, "id", std::string(id));
    return map;
}

// c_3 appears only through a received change and c_gone never exists, so lookups on absent
// channels are checked too.
const std::vector<std::string> kChannels{"c_1", "c_2", "c_3", "c_gone"};
// Ids cover raw-only writes, a rename target, duplicates, an empty id and one never written.
const std::vector<std::string> kIds{"m_a",   "m_b",     "m_c",  "m_raw", "m_moved", "m_peer",
                                    "m_dup", "m_early", "m_r1", "",      "m_none"};

void expect_as_scan(const Document& doc, const std::string& step) {
    for (const std::string& id : kIds) {
        // After each step, the index-backed lookup must equal the scan for every id, both across
        // all channels and per channel.
        EXPECT_EQ(find_message_anywhere(doc, id), scan_anywhere(doc, id))
            << step << ": anywhere " << id;
        for (const std::string& channel : kChannels) {
            EXPECT_EQ(find_message(doc, channel, id), scan(doc, channel, id))
                << step << ": " << channel << " " << id;
            // Replies of a root (an empty parent is a root's, not a thread).
            const std::vector<std::size_t> expected =
                id.empty() ? std::vector<std::size_t>{} : scan_replies(doc, channel, id);
            std::vector<std::size_t> found;
            for (const auto& r : message_index::replies(doc, channel, id))
                found.push_back(r.position);
            EXPECT_EQ(found, expected) << step << ": replies of " << channel << " " << id;
            EXPECT_EQ(message_index::reply_count(doc, channel, id), expected.size())
                << step << ": reply count of " << channel << " " << id;
        }
    }
    // The root count must equal the number of maps the scan finds with parent "".
    for (const std::string& channel : kChannels) {
        EXPECT_EQ(root_message_count(doc, channel), scan_replies(doc, channel, "").size())
            << step << ": roots of " << channel;
    }
}

// Steps run in order on one document and are checked after each, so the index must stay right
// whatever came before.
TEST(MessageIndex, AnswersAsAScanThroughEveryKindOfChange) {
    Document doc = doc_of(0xaa);
    Document peer = doc_of(0xbb);
    Document other = doc_of(0xcc);
    const struct {
        const char* step;
        std::function<void()> run;
    } steps[] = {
        {"empty", [] {}},
        {"writers insert",
         [&] {
             (void)insert_message(doc, "c_1", "m_a", message("a"));
             (void)insert_message(doc, "c_1", "m_b", message("b"));
             (void)insert_message(doc, "c_2", "m_c", message("c"));
         }},
        {"writers insert replies",
         [&] {
             (void)insert_message(doc, "c_1", "m_r1", reply("r1", "m_a"));
             (void)insert_message(doc, "c_1", "m_r2", reply("r2", "m_b"));
             (void)insert_message(doc, "c_1", "m_r3", reply("r3", "m_a"));
             (void)insert_message(doc, "c_2", "m_r4", reply("r4", "m_a"));
         }},
        {"raw append", [&] { raw_message(doc, "c_1", doc.length(list_of(doc, "c_1")), "m_raw"); }},
        {"raw reply in front of its root, and a parent that is not a string",
         [&] {
             // A reply inserted ahead of its root, and a parent that is an integer, must be
             // handled just as the scans handle them.
             put(doc, raw_message(doc, "c_1", 0, "m_early"), "parent", std::string("m_raw"));
             put(doc, *find_message(doc, "c_1", "m_r2"), "parent", std::int64_t{5});
         }},
        {"raw re-parenting",
         [&] { put(doc, *find_message(doc, "c_1", "m_r1"), "parent", std::string("m_b")); }},
        {"writer deletes a reply", [&] { delete_message(doc, "c_1", "m_r3"); }},
        {"raw insert in front", [&] { raw_message(doc, "c_1", 0, "m_dup"); }},
        {"raw renaming",
         [&] { put(doc, *find_message(doc, "c_1", "m_b"), "id", std::string("m_moved")); }},
        {"writer deletes", [&] { delete_message(doc, "c_1", "m_a"); }},
        {"the same id twice in one list, and in another channel",
         [&] {
             // c_1 now holds m_dup at 0 and 1, so find_message must return index 0; the c_2 copy
             // must not be confused with them.
             raw_message(doc, "c_1", 1, "m_dup");
             raw_message(doc, "c_2", 0, "m_dup");
         }},
        {"a map without an id and an element that is not a map",
         [&] {
             (void)doc.insert_object(list_of(doc, "c_2"), 0, ObjType::Map);
             (void)doc.insert_object(list_of(doc, "c_2"), 0, ObjType::Text);
         }},
        {"writers change the inside of messages",
         [&] {
             (void)add_reaction(doc, "c_1", "m_moved", "\xF0\x9F\x91\x8D", "u_2");
             (void)edit_message_text(doc, "c_2", "m_c", "changed", 200);
             // set_pinned gives no result to check; it only changes a message's inside.
             set_pinned(doc, "c_1", "m_raw", true);
         }},
        {"another document in between",
         [&] {
             (void)insert_message(other, "c_1", "m_a", message("elsewhere"));
             // The check after this step is on doc, so nothing kept for `other` may show up in
             // doc's answers.
             EXPECT_TRUE(find_message_anywhere(other, "m_a"));
         }},
        {"received changes",
         [&] {
             // Committing first puts all pending writes into the changes sent to peer.
             doc.commit();
             ASSERT_TRUE(peer.apply_changes(doc.changes()));
             (void)insert_message(peer, "c_2", "m_peer", message("from a peer"));
             (void)insert_message(peer, "c_2", "m_r5", reply("r5", "m_c"));
             (void)insert_message(peer, "c_1", "m_r6", reply("r6", "m_moved"));
             // The peer's deletions, replies and new channel c_3 reach doc only through
             // apply_changes below.
             delete_message(peer, "c_1", "m_raw");
             (void)insert_message(peer, "c_3", "m_a", message("new channel"));
             peer.commit();
             ASSERT_TRUE(doc.apply_changes(peer.changes()));
         }},
        {"writer deletes the first of two", [&] { delete_message(doc, "c_1", "m_dup"); }},
        {"a list replaced by a map",
         [&] {
             (void)doc.put_object(*get_map(doc, ObjId::root(), "messages"), "c_3", ObjType::Map);
         }},
        {"channel deleted", [&] { delete_channel(doc, "c_2"); }},
        {"all messages removed", [&] { (void)doc.delete_key(ObjId::root(), "messages"); }},
        {"writers insert again",
         [&] { (void)insert_message(doc, "c_1", "m_a", message("again")); }},
    };
    // Each step runs, then every lookup is checked against the scans.
    for (const auto& step : steps) {
        step.run();
        expect_as_scan(doc, step.step);
    }
}

TEST(MessageIndex, WritersKeepTheirOwnChangesWithoutAWalk) {
    // What a send sees after the writers' own changes: the id it inserted, the one it deleted.
    Document doc = make_doc();
    // Fifty appended messages give the send check a list long enough that a walk would differ from
    // an index lookup.
    EXPECT_TRUE(write_channel(doc, "c_1", "ws", "", "one", "", false, 0));
    for (int i = 0; i < 50; ++i)
        (void)insert_message(doc, "c_1", "m_" + std::to_string(i), message("x"));
    // The send check refuses m_7 while it is in the list and accepts it again once it is deleted.
    EXPECT_FALSE(validate_send_message(doc, "c_1", "m_7", 1, std::nullopt, std::nullopt));
    delete_message(doc, "c_1", "m_7");
    EXPECT_TRUE(validate_send_message(doc, "c_1", "m_7", 1, std::nullopt, std::nullopt));
    (void)set_draft(doc, "c_1", "typing");
    (void)add_reaction(doc, "c_1", "m_8", "\xF0\x9F\x8E\x89", "u_1");
    // A draft and a reaction in between must not hide m_49, the last insert.
    EXPECT_FALSE(validate_send_message(doc, "c_1", "m_49", 1, std::nullopt, std::nullopt));
    // Deleting moved the later maps up by one.
    delete_message(doc, "c_1", "m_9");
    // After m_9 is removed, m_10 sits one place earlier, and the index must point to the same map
    // as the scan.
    EXPECT_EQ(scan(doc, "c_1", "m_10"), find_message(doc, "c_1", "m_10"));
    std::vector<std::string> ids;
    for (const Message& m : read_messages(doc, "c_1")) ids.push_back(m.id);
    // 50 minus m_7 and m_9 leaves 48; m_8 is at 7 because m_7 is gone, and m_10 follows at 8.
    EXPECT_EQ(ids.size(), 48u);
    EXPECT_EQ(ids[7], "m_8");
    EXPECT_EQ(ids[8], "m_10");
}

TEST(MessageChanges, TheWritersChangesInOrderUntilSomethingElseChangesTheMessages) {
    Document doc = doc_of(0xaa);
    EXPECT_TRUE(write_channel(doc, "c_1", "ws", "", "one", "", false, 0));
    (void)insert_message(doc, "c_1", "m_0", message("first"));
    const auto messages_stamp = [&] {
        // The messages map's change stamp marks a point in the writers' log.
        return doc.changed_at(*get_map(doc, Document::root_handle(), "messages"));
    };
    // Taken after m_0's insert, so that insert is not reported.
    const std::uint32_t start = messages_stamp();
    using Kind = message_index::MessageChange::Kind;
    const auto kinds = [&](std::uint32_t since) {
        std::vector<std::string> out;
        const auto changes = message_index::changes_since(doc, since);
        // No answer means the log cannot tell what changed; "none" keeps that apart from an empty
        // list.
        if (!changes) return std::vector<std::string>{"none"};
        for (const auto& change : *changes) {
            out.push_back(std::string(change.kind == Kind::Appended  ? "appended "
                                      : change.kind == Kind::Deleted ? "deleted "
                                                                     : "changed ") +
                          get_str(doc, *doc.id_of(change.map), "id"));
        }
        return out;
    };
    EXPECT_EQ(kinds(start), std::vector<std::string>{});

    (void)insert_message(doc, "c_1", "m_1", message("second"));
    (void)add_reaction(doc, "c_1", "m_0", "\xF0\x9F\x91\x8D", "u_2");
    (void)edit_message_text(doc, "c_1", "m_0", "first", 5);  // unchanged: nothing to follow
    (void)set_draft(doc, "c_1", "typing");                   // not a message
    delete_message(doc, "c_1", "m_1");
    // Entries appear in write order; the reaction counts as a change of m_0, and the draft adds
    // nothing.
    EXPECT_EQ(kinds(start),
              (std::vector<std::string>{"appended m_1", "changed m_0", "deleted m_1"}));
    const std::uint32_t later = messages_stamp();
    // Nothing has happened since the later stamp.
    EXPECT_EQ(kinds(later), std::vector<std::string>{});

    // A change of the messages by anything else: the writers' log no longer tells everything.
    raw_message(doc, "c_1", 0, "m_raw");
    (void)insert_message(doc, "c_1", "m_2", message("third"));
    // After a raw insert, both stamps give no answer, even though a writer's insert followed it.
    EXPECT_EQ(kinds(later), std::vector<std::string>{"none"});
    EXPECT_EQ(kinds(start), std::vector<std::string>{"none"});
}

}  // namespace
}  // namespace chat
