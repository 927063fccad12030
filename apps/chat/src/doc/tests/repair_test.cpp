/*
 * Tests repair_concurrent_containers by seeding two copies of the document apart, each with its
 * own fixed actor. Each copy writes messages, a channel and a call place, the copies exchange
 * every change, and then they repair. The checks are that nothing either side wrote stays hidden
 * behind a container made concurrently on the other side, that both copies reach equal heads, that
 * a repair after they agree reports no change, and that moved entries keep their content and stay
 * deleted once deleted. Helpers build the copies, swap changes both ways and reduce reads to id
 * lists or sets.
 */
#include "doc/repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "doc/calls.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/seed.h"
#include "doc/structure.h"
#include "doc/tests/doc_test_support.h"

namespace chat {
namespace {

using namespace chat::testing;

// Two copies differ only by actor, which is 16 bytes all equal to `actor`. The clock is fixed so
// change timestamps are the same on every run.
Document copy_with_actor(std::uint8_t actor) {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes(16, actor);
    options.clock_seconds = [] { return std::int64_t{1700000000}; };
    return Document::create(std::move(options));
}

// A copy seeded on its own. `before_genesis`: the way copies were seeded before the layout
// genesis existed, every container made by the copy's own actor.
Document seeded_copy(std::uint8_t actor, const std::string& user, bool before_genesis) {
    Document doc = copy_with_actor(actor);
    // The flag is put to false and committed before seeding starts. Seeding still runs on a false
    // flag (see the seed tests), but the copy now has a change of its own ahead of the seed.
    if (before_genesis) {
        put(doc, root(), "seeded", false);
        doc.commit();
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the enclosing function
    // and so cannot be used in one that returns a Document.
    EXPECT_TRUE(seed_home_workspace(doc, user, user, "U"));
    return doc;
}

Message message(const std::string& author, std::int64_t ts, const std::string& text) {
    Message m;
    m.author = author;
    m.ts = ts;
    m.text = text;
    return m;
}

// Hands each side the changes it lacks.
void exchange(Document& a, Document& b) {
    // Commits first so that changes() includes pending ops. b then receives a's whole history,
    // including the changes b just gave it, and the assertion expects those duplicates to be
    // accepted.
    a.commit();
    b.commit();
    ASSERT_TRUE(a.apply_changes(b.changes()));
    ASSERT_TRUE(b.apply_changes(a.changes()));
}

// Keeps read order, for the tests that check order; the set helpers below are for checks where
// order does not matter.
std::vector<std::string> message_ids(const Document& doc, std::string_view channel) {
    std::vector<std::string> ids;
    for (const Message& m : read_messages(doc, channel)) ids.push_back(m.id);
    return ids;
}

std::set<std::string> user_ids(const Document& doc) {
    std::set<std::string> ids;
    for (const Person& p : read_users(doc)) ids.insert(p.id);
    return ids;
}

std::set<std::string> channel_ids(const Document& doc) {
    std::set<std::string> ids;
    for (const Channel& c : read_channels(doc)) ids.insert(c.id);
    return ids;
}

std::set<std::string> participants(const Document& doc, std::string_view channel) {
    std::set<std::string> ids;
    for (const CallParticipant& p : read_call_participants(doc, channel)) ids.insert(p.user);
    return ids;
}

// Writes of one copy while it is apart: messages in "c_general", a channel of its own with a
// message, and a place in the call of "c_lounge".
void write_apart(Document& doc, const std::string& user, std::int64_t first_ts) {
    // With first_ts 1000 for u_a and 1005 for u_b, the timestamps interleave: u_a writes 1000,
    // 1010, 1020 and u_b writes 1005, 1015, 1025.
    for (int i = 0; i < 3; ++i) {
        const std::string id = "m_" + user + std::to_string(i);
        ASSERT_TRUE(
            insert_message(doc, "c_general", id, message(user, first_ts + 10 * i, "hi " + id)));
    }
    const std::string own = "c_" + user;
    // The channel goes into "ws_home"/"cat_home_text", which seed_home_workspace created on this
    // copy.
    ASSERT_TRUE(create_channel(doc, own, "ws_home", "cat_home_text", user, ChannelKind::Text));
    ASSERT_TRUE(insert_message(doc, own, "m_" + user + "_own", message(user, first_ts, "own")));
    ASSERT_TRUE(join_call(doc, "c_lounge", user));
}

// `name` becomes the suffix of the instantiated test's name.
struct ApartCase {
    const char* name;
    bool before_genesis;
    bool both_repair;  // both copies repair before they see each other's repair
};

class CopiesThatStartedApart : public ::testing::TestWithParam<ApartCase> {};

// Two copies write while apart, then meet: nothing either wrote is hidden, both end identical,
// and once they agree a further repair has nothing to do.
TEST_P(CopiesThatStartedApart, MeetWithNothingHidden) {
    const ApartCase& c = GetParam();
    Document a = seeded_copy(0x0a, "u_a", c.before_genesis);
    Document b = seeded_copy(0x0b, "u_b", c.before_genesis);
    write_apart(a, "u_a", 1000);
    write_apart(b, "u_b", 1005);

    exchange(a, b);
    // The first repairs run before either copy sees the other's repair. With both_repair, the two
    // repairs race.
    repair_concurrent_containers(a);
    if (c.both_repair) repair_concurrent_containers(b);
    // Up to four rounds of exchange and repair, stopping once neither side changes anything. The
    // bound keeps a repair that never settles from looping; it fails the checks instead.
    for (int round = 0; round < 4; ++round) {
        exchange(a, b);
        const bool changed_a = repair_concurrent_containers(a).changed();
        const bool changed_b = repair_concurrent_containers(b).changed();
        if (!changed_a && !changed_b) break;
    }
    // Carries the last round's repair writes across, so both copies hold the same changes before
    // they are compared.
    exchange(a, b);

    for (Document* doc : {&a, &b}) {
        std::vector<std::string> general = message_ids(*doc, "c_general");
        // Sorted, because this test checks which messages survive, not their order.
        std::sort(general.begin(), general.end());
        EXPECT_EQ(general, (std::vector<std::string>{"m_u_a0", "m_u_a1", "m_u_a2", "m_u_b0",
                                                     "m_u_b1", "m_u_b2"}));
        EXPECT_EQ(message_ids(*doc, "c_u_a"), std::vector<std::string>{"m_u_a_own"});
        EXPECT_EQ(message_ids(*doc, "c_u_b"), std::vector<std::string>{"m_u_b_own"});
        EXPECT_EQ(user_ids(*doc), (std::set<std::string>{"u_a", "u_b"}));
        EXPECT_EQ(channel_ids(*doc),
                  (std::set<std::string>{"c_general", "c_lounge", "c_u_a", "c_u_b"}));
        EXPECT_EQ(participants(*doc, "c_lounge"), (std::set<std::string>{"u_a", "u_b"}));
        // Each copy seeded its own home workspace, yet only one workspace and its two categories
        // are expected.
        EXPECT_EQ(read_workspaces(*doc).size(), 1u);
        EXPECT_EQ(read_categories(*doc).size(), 2u);
    }
    // Equal heads mean both copies hold exactly the same changes.
    EXPECT_EQ(a.heads(), b.heads());
    EXPECT_FALSE(repair_concurrent_containers(a).changed());
    EXPECT_FALSE(repair_concurrent_containers(b).changed());
}

// The lambda names each instance after ApartCase::name.
INSTANTIATE_TEST_SUITE_P(
    Repair, CopiesThatStartedApart,
    ::testing::Values(ApartCase{"FromTheGenesis", false, false},
                      ApartCase{"SeededBeforeTheGenesisRepairedOnOneSide", true, false},
                      ApartCase{"SeededBeforeTheGenesisRepairedOnBothSides", true, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Copies seeded from the genesis need no repair: after the exchange, repair reports no change and
// the heads stay put.
TEST(Repair, CopiesFromTheGenesisNeedNone) {
    Document a = seeded_copy(0x0a, "u_a", false);
    Document b = seeded_copy(0x0b, "u_b", false);
    write_apart(a, "u_a", 1000);
    write_apart(b, "u_b", 1005);
    exchange(a, b);
    EXPECT_FALSE(heads_moved(a, [&] { EXPECT_FALSE(repair_concurrent_containers(a).changed()); }));
}

// The first message of a channel sent on both sides at once made two lists.
TEST(Repair, FirstMessagesOfAChannelOnBothSides) {
    Document a = seeded_copy(0x0a, "u_a", false);
    // A channel whose list did not come with it (as channels made before lists did).
    ASSERT_TRUE(write_channel(a, "c_old", "ws_home", "cat_home_text", "old", "", false, 1));
    // b is not seeded. It starts from a's history, so it knows "c_old" but not the list of its
    // messages.
    Document b = copy_with_actor(0x0b);
    ASSERT_TRUE(b.apply_changes(a.changes()));
    ASSERT_TRUE(insert_message(a, "c_old", "m_a", message("u_a", 20, "from a")));
    ASSERT_TRUE(insert_message(b, "c_old", "m_b", message("u_b", 10, "from b")));
    exchange(a, b);
    // Each side made the channel's list concurrently with its first message, so only one message
    // reads through.
    EXPECT_EQ(message_ids(a, "c_old").size(), 1u);  // one list hides the other

    const LayoutRepair repaired = repair_concurrent_containers(a);
    // One entry is moved, the message from the hidden list. It then reads before "m_a", with its
    // text and author kept.
    EXPECT_EQ(repaired.moved, 1u);
    EXPECT_EQ(message_ids(a, "c_old"), (std::vector<std::string>{"m_b", "m_a"}));
    const Message moved = read_messages(a, "c_old").front();
    EXPECT_EQ(moved.text, "from b");
    EXPECT_EQ(moved.author, "u_b");
}

// The hidden container is emptied, so what was moved and later deleted stays deleted.
TEST(Repair, MovedEntriesDoNotComeBackAfterADelete) {
    // Both copies seeded before the genesis, so their containers were made concurrently and the
    // first repair has work to do.
    Document a = seeded_copy(0x0a, "u_a", true);
    Document b = seeded_copy(0x0b, "u_b", true);
    write_apart(a, "u_a", 1000);
    write_apart(b, "u_b", 1005);
    exchange(a, b);
    ASSERT_TRUE(repair_concurrent_containers(a).changed());
    const std::vector<std::string> all = message_ids(a, "c_general");
    ASSERT_EQ(all.size(), 6u);

    delete_message(a, "c_general", "m_u_b1");
    delete_message(a, "c_general", "m_u_a1");
    delete_channel(a, "c_u_b");
    leave_call(a, "c_lounge", "u_b");
    // After the repair, the deletes on a leave nothing for a second repair.
    EXPECT_FALSE(repair_concurrent_containers(a).changed());
    exchange(a, b);
    for (Document* doc : {&a, &b}) {
        repair_concurrent_containers(*doc);
        // Of 1000, 1005, 1010, 1015, 1020, 1025, the deletes remove 1010 (m_u_a1) and 1015
        // (m_u_b1), leaving this order.
        EXPECT_EQ(message_ids(*doc, "c_general"),
                  (std::vector<std::string>{"m_u_a0", "m_u_b0", "m_u_a2", "m_u_b2"}));
        EXPECT_EQ(channel_ids(*doc).count("c_u_b"), 0u);
        EXPECT_EQ(participants(*doc, "c_lounge"), std::set<std::string>{"u_a"});
    }
}

TEST(Repair, MovedMessagesKeepTheirContent) {
    // Only b writes the message, with reactions, an image, a parent, an edit and a pin, so the
    // repair must move every field intact.
    Document a = seeded_copy(0x0a, "u_a", true);
    Document b = seeded_copy(0x0b, "u_b", true);
    Message rich = message("u_b", 5, "rich \xF0\x9F\x98\x80 text");
    rich.reactions = {Reaction{"\xF0\x9F\x91\x8D", {"u_a", "u_b"}}};
    rich.attachment = ImageAttachment{"shot.png", std::string(64, 'a'), 640, 360};
    rich.parent = "m_root";
    ASSERT_TRUE(insert_message(b, "c_general", "m_rich", rich));
    ASSERT_TRUE(edit_message_text(b, "c_general", "m_rich", "rich, edited", 6));
    set_pinned(b, "c_general", "m_rich", true);
    // Snapshot taken on b before any exchange. The whole Message is compared later, not just the
    // id.
    const Message before = read_messages(b, "c_general").front();

    exchange(a, b);
    repair_concurrent_containers(a);
    repair_concurrent_containers(b);
    exchange(a, b);
    for (Document* doc : {&a, &b}) {
        const std::vector<Message> messages = read_messages(*doc, "c_general");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages.front(), before);
    }
}

}  // namespace
}  // namespace chat
