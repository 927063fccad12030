/*
 * Tests the call writers, which keep one entry per user under a channel's voice map. Joining
 * writes all five flags false, and rejoining writes nothing, so earlier flags stay. A ticket may
 * be set before joining and survives the join. Call state writes its four flags even when
 * unchanged, while screen sharing and tickets write only on a change. Leaving removes only the
 * caller's entry and never creates the voice map. heads_moved shows whether a call made any op,
 * and keys_written_last shows which keys the last change wrote.
 */
#include "doc/calls.h"

#include <gtest/gtest.h>

#include "doc/readers.h"
#include "doc/tests/doc_test_support.h"

namespace chat {
namespace {

using namespace chat::testing;

TEST(Calls, JoinStartsSilentAndRejoiningKeepsTheFlags) {
    Document doc = make_doc();
    ASSERT_TRUE(join_call(doc, "c_v", "u_1"));
    const ObjId entry = *get_map(doc, *voice_entry(doc, "c_v"), "u_1");
    // Join writes the five flags in this order, all false.
    EXPECT_EQ(keys_written_last(doc, entry),
              (std::vector<std::string>{"talking", "muted", "deafened", "audio_only", "sharing"}));
    ASSERT_TRUE(set_call_state(doc, "c_v", "u_1", {.talking = false, .muted = true}));
    EXPECT_FALSE(heads_moved(doc, [&] { ASSERT_TRUE(join_call(doc, "c_v", "u_1")); }));
    // CallParticipant fields run user, ticket, talking, muted, deafened, audio_only, sharing; here
    // only muted is true, kept from the state set before the rejoin.
    EXPECT_EQ(read_call_participants(doc, "c_v"),
              (std::vector<CallParticipant>{{"u_1", "", false, true, false, false, false}}));
}

TEST(Calls, TicketBeforeJoinIsKept) {
    Document doc = make_doc();
    ASSERT_TRUE(set_call_ticket(doc, "c_v", "u_1", "sim://local"));
    const ObjId entry = *get_map(doc, *voice_entry(doc, "c_v"), "u_1");
    // Before a join, the entry holds only the ticket.
    EXPECT_EQ(doc.keys(entry), std::vector<std::string>{"ticket"});
    ASSERT_TRUE(join_call(doc, "c_v", "u_1"));
    EXPECT_EQ(read_call_participants(doc, "c_v"),
              (std::vector<CallParticipant>{{"u_1", "sim://local", false, false, false, false, false}}));
    EXPECT_FALSE(heads_moved(doc, [&] { ASSERT_TRUE(set_call_ticket(doc, "c_v", "u_1", "sim://local")); }));
    // Setting the same ticket made no op; a different value does.
    EXPECT_TRUE(heads_moved(doc, [&] { ASSERT_TRUE(set_call_ticket(doc, "c_v", "u_1", "{}")); }));
}

TEST(Calls, StateIsUnconditionalSharingIsCompared) {
    Document doc = make_doc();
    ASSERT_TRUE(join_call(doc, "c_v", "u_1"));
    ASSERT_TRUE(set_screen_share(doc, "c_v", "u_1", true));
    const CallState state{.talking = true, .muted = false, .deafened = true, .audio_only = true};
    // Committing first lets keys_written_last see only the state write's change.
    doc.commit();
    ASSERT_TRUE(set_call_state(doc, "c_v", "u_1", state));
    const ObjId entry = *get_map(doc, *voice_entry(doc, "c_v"), "u_1");
    // The state writes its four flags but not sharing.
    EXPECT_EQ(keys_written_last(doc, entry), (std::vector<std::string>{"talking", "muted", "deafened", "audio_only"}));
    EXPECT_TRUE(heads_moved(doc, [&] { ASSERT_TRUE(set_call_state(doc, "c_v", "u_1", state)); }));
    EXPECT_FALSE(heads_moved(doc, [&] { ASSERT_TRUE(set_screen_share(doc, "c_v", "u_1", true)); }));
    EXPECT_EQ(read_call_participants(doc, "c_v"),
              (std::vector<CallParticipant>{{"u_1", "", true, false, true, true, true}}));
}

TEST(Calls, LeaveDeletesAndCreatesNothing) {
    Document doc = make_doc();
    // Leaving with no call makes no op and leaves no voice map behind.
    EXPECT_FALSE(heads_moved(doc, [&] { leave_call(doc, "c_v", "u_1"); }));
    EXPECT_EQ(get_map(doc, root(), "voice"), std::nullopt);
    ASSERT_TRUE(join_call(doc, "c_v", "u_1"));
    ASSERT_TRUE(join_call(doc, "c_v", "u_2"));
    // Leaving as a user not in the call makes no op either.
    EXPECT_FALSE(heads_moved(doc, [&] { leave_call(doc, "c_v", "u_3"); }));
    leave_call(doc, "c_v", "u_1");
    EXPECT_EQ(read_call_participants(doc, "c_v").size(), 1u);
    EXPECT_EQ(read_call_participants(doc, "c_v")[0].user, "u_2");
}

}  // namespace
}  // namespace chat
