/*
 * Tests the writers and readers that keep a chat document's structure: workspaces, categories,
 * channels, users, read markers and drafts. Each test builds a fresh document with make_doc, calls
 * the functions under test, and checks the outcome through the readers, raw map lookups under the
 * root maps, and the support helpers. keys_written_last shows which keys the latest write put and
 * in what order. heads_moved shows whether a call changed the document's heads, which is how the
 * tests tell a skipped write from one that writes equal values again.
 */
#include "doc/structure.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "doc/calls.h"
#include "doc/messages.h"
#include "doc/readers.h"
#include "doc/tests/doc_test_support.h"

namespace chat {
namespace {

using namespace chat::testing;

// "id:category:order" of the workspace's channels, in read order.
std::vector<std::string> layout(const Document& doc, std::string_view workspace = "ws") {
    // Keeps the read order of read_channels, so the expected lists also pin that order; channels
    // of different categories come out interleaved by their order values.
    std::vector<std::string> out;
    for (const Channel& c : read_channels(doc)) {
        if (c.workspace == workspace)
            out.push_back(c.id + ":" + c.category + ":" + std::to_string(c.order));
    }
    return out;
}

void channel(Document& doc, std::string_view id, std::string_view category, std::uint32_t order,
             std::string_view workspace = "ws") {
    // The false flag makes a text channel, and the channel's name is its own id. A failing ASSERT
    // here returns only from this helper, but the failure still fails the test.
    ASSERT_TRUE(write_channel(doc, id, workspace, category, id, "", false, order));
}

TEST(PlainWriters, WriteEveryFieldInOrder) {
    Document doc = make_doc();
    // 4'294'967'295 is the largest 32-bit order; it must read back as that positive number, not as
    // −1.
    ASSERT_TRUE(write_workspace(doc, "ws_home", "My Workspace", "MW", 0, 4'294'967'295u));
    const ObjId ws = *get_map(doc, *get_map(doc, root(), "workspaces"), "ws_home");
    // Unlike categories and channels, a workspace record has no "workspace" key.
    EXPECT_EQ(keys_written_last(doc, ws),
              (std::vector<std::string>{"name", "glyph", "color_idx", "order"}));
    EXPECT_EQ(get_i64(doc, ws, "order"), 4'294'967'295);  // zero-extended
    EXPECT_EQ(read_workspaces(doc),
              (std::vector<Workspace>{{"ws_home", "My Workspace", "MW", 0, 4'294'967'295u}}));

    ASSERT_TRUE(write_category(doc, "cat_1", "ws_home", "Channels", 1));
    const ObjId cat = *get_map(doc, *get_map(doc, root(), "categories"), "cat_1");
    EXPECT_EQ(keys_written_last(doc, cat),
              (std::vector<std::string>{"workspace", "name", "order", "collapsed"}));

    // The true flag makes a voice channel: its kind is stored as "voice" and an entry keyed by its
    // id appears under the root "voice" map, which the text channel below does not get.
    ASSERT_TRUE(write_channel(doc, "c_lounge", "ws_home", "cat_1", "Lounge", "", true, 0));
    const ObjId ch = *get_map(doc, *get_map(doc, root(), "channels"), "c_lounge");
    EXPECT_EQ(keys_written_last(doc, ch), (std::vector<std::string>{"workspace", "category", "name",
                                                                    "topic", "kind", "order"}));
    EXPECT_EQ(get_str(doc, ch, "kind"), "voice");
    EXPECT_TRUE(get_map(doc, *get_map(doc, root(), "voice"), "c_lounge"));
    ASSERT_TRUE(write_channel(doc, "c_text", "ws_home", "cat_1", "general", "", false, 1));
    EXPECT_EQ(get_map(doc, *get_map(doc, root(), "voice"), "c_text"), std::nullopt);

    ASSERT_TRUE(write_user(doc, "u_1", "Ada", "AL", 3, Presence::Dnd));
    const ObjId user = *get_map(doc, *get_map(doc, root(), "users"), "u_1");
    EXPECT_EQ(keys_written_last(doc, user),
              (std::vector<std::string>{"name", "initials", "color_idx", "status"}));
    EXPECT_EQ(get_str(doc, user, "status"), "dnd");

    // Writing again writes again, and keeps keys it does not write.
    put(doc, user, "agent", true);
    // The plain writers do not compare with what is stored, so rewriting identical values still
    // moves the heads, and "agent", which they never write, survives.
    EXPECT_TRUE(heads_moved(
        doc, [&] { ASSERT_TRUE(write_user(doc, "u_1", "Ada", "AL", 3, Presence::Dnd)); }));
    EXPECT_TRUE(get_bool(doc, user, "agent"));
}

TEST(UpdateUser, WritesOnlyWhatDiffers) {
    Document doc = make_doc();
    // The result holds whether anything was written; the first call writes all four keys.
    auto created = update_user(doc, "u_1", "Ada", "AL", 2, Presence::Online);
    ASSERT_TRUE(created);
    EXPECT_TRUE(*created);
    const ObjId user = *get_map(doc, *get_map(doc, root(), "users"), "u_1");
    EXPECT_EQ(keys_written_last(doc, user),
              (std::vector<std::string>{"name", "initials", "color_idx", "status"}));

    EXPECT_FALSE(heads_moved(doc, [&] {
        auto steady = update_user(doc, "u_1", "Ada", "AL", 2, Presence::Online);
        ASSERT_TRUE(steady);
        EXPECT_FALSE(*steady);
    }));
    auto away = update_user(doc, "u_1", "Ada", "AL", 2, Presence::Idle);
    ASSERT_TRUE(away);
    EXPECT_TRUE(*away);
    // Only the status differed, so only the status key is written.
    EXPECT_EQ(keys_written_last(doc, user), std::vector<std::string>{"status"});
    EXPECT_EQ(read_users(doc),
              (std::vector<Person>{{"u_1", "Ada", "AL", 2, Presence::Idle, false, ""}}));
}

TEST(NextChannelOrder, CountsOnlyTheSameWorkspaceAndCategory) {
    Document doc = make_doc();
    // One past the largest order among channels with the same workspace and category, or 0 when
    // there are none. Here "cat" has 0, 1 and 5, giving 6; the uncategorised "" has 3, giving 4;
    // "cat3" has none, giving 0; and ws2's "cat" has 20, giving 21.
    EXPECT_EQ(next_channel_order(doc, "ws", "cat"), 0u);
    channel(doc, "c_a", "cat", 0);
    channel(doc, "c_b", "cat", 1);
    channel(doc, "c_c", "cat", 5);
    channel(doc, "c_other_cat", "cat2", 9);
    channel(doc, "c_other_ws", "cat", 20, "ws2");
    channel(doc, "c_loose", "", 3);
    EXPECT_EQ(next_channel_order(doc, "ws", "cat"), 6u);
    EXPECT_EQ(next_channel_order(doc, "ws", ""), 4u);
    EXPECT_EQ(next_channel_order(doc, "ws", "cat3"), 0u);
    EXPECT_EQ(next_channel_order(doc, "ws2", "cat"), 21u);
    channel(doc, "c_last", "cat", 4'294'967'295u);
    // With 4'294'967'295 taken, the result stays at that value instead of wrapping to 0.
    EXPECT_EQ(next_channel_order(doc, "ws", "cat"), 4'294'967'295u);

    // create_channel takes its order from next_channel_order: the only channel of "ws"/"cat2" is
    // at 9, so the new one gets 10. It also writes an empty topic and a voice entry with no
    // participants.
    ASSERT_TRUE(create_channel(doc, "c_new", "ws", "cat2", "new", ChannelKind::Voice));
    const auto channels = read_channels(doc);
    const Channel created = *std::find_if(channels.begin(), channels.end(),
                                          [](const Channel& c) { return c.id == "c_new"; });
    EXPECT_EQ(created.category, "cat2");
    EXPECT_EQ(created.order, 10u);
    EXPECT_EQ(created.kind, ChannelKind::Voice);
    EXPECT_EQ(created.topic, "");
    EXPECT_EQ(read_call_participants(doc, "c_new").size(), 0u);
    EXPECT_TRUE(get_map(doc, *get_map(doc, root(), "voice"), "c_new"));
}

TEST(CreateCategory, GoesAfterTheWorkspacesCategories) {
    Document doc = make_doc();
    // A new category goes one past the largest order in its own workspace: cat_a gets 0 with none
    // present, and cat_c gets 8 after cat_b's 7, while cat_x's 30 in ws2 is ignored.
    ASSERT_TRUE(create_category(doc, "cat_a", "ws", "A"));
    ASSERT_TRUE(write_category(doc, "cat_b", "ws", "B", 7));
    ASSERT_TRUE(write_category(doc, "cat_x", "ws2", "X", 30));
    ASSERT_TRUE(create_category(doc, "cat_c", "ws", "C"));
    std::vector<std::string> got;
    for (const Category& c : read_categories(doc))
        got.push_back(c.id + ":" + std::to_string(c.order));
    EXPECT_EQ(got, (std::vector<std::string>{"cat_a:0", "cat_b:7", "cat_c:8", "cat_x:30"}));
    // Index 2 is cat_c, because categories read back sorted by order; a created category starts
    // expanded.
    EXPECT_FALSE(read_categories(doc)[2].collapsed);
}

// A create with the id of another workspace's record changes nothing; within the same workspace
// the record is written again.
TEST(CreateChannelAndCategory, NeverTakeOverARecordOfAnotherWorkspace) {
    Document doc = make_doc();
    channel(doc, "c_x", "cat_a", 3, "ws_a");
    ASSERT_TRUE(write_category(doc, "cat_a", "ws_a", "A", 2));
    // The heads are taken after a commit, so the later comparison covers only the refused creates.
    doc.commit();
    const auto heads = doc.heads();
    const Channel before = read_channels(doc).at(0);
    const Category category_before = read_categories(doc).at(0);

    ASSERT_TRUE(create_channel(doc, "c_x", "ws_b", "", "taken", ChannelKind::Voice));
    // An empty workspace also differs from ws_a and is refused like any other.
    ASSERT_TRUE(create_channel(doc, "c_x", "", "cat_a", "taken", ChannelKind::Text));
    ASSERT_TRUE(create_category(doc, "cat_a", "ws_b", "taken"));
    doc.commit();
    EXPECT_EQ(doc.heads(), heads);
    EXPECT_EQ(read_channels(doc).at(0), before);
    EXPECT_EQ(read_categories(doc).at(0), category_before);
    // A refused voice create does not even make the root "voice" map.
    EXPECT_FALSE(get_map(doc, root(), "voice"));

    // With the matching workspace the create writes over the record, name included.
    ASSERT_TRUE(create_channel(doc, "c_x", "ws_a", "cat_a", "renamed", ChannelKind::Text));
    ASSERT_TRUE(create_category(doc, "cat_a", "ws_a", "Renamed"));
    EXPECT_EQ(read_channels(doc).at(0).name, "renamed");
    EXPECT_EQ(read_categories(doc).at(0).name, "Renamed");
}

TEST(ReorderChannel, SwapsWithTheNeighbour) {
    Document doc = make_doc();
    channel(doc, "c_a", "cat", 0);
    channel(doc, "c_b", "cat", 1);
    channel(doc, "c_c", "cat", 2);
    channel(doc, "c_x", "cat2", 1);
    // Moving up swaps order values with the previous channel of the same category: c_c's 2 and
    // c_b's 1 trade places. c_x in cat2 is untouched although it also has order 1.
    reorder_channel(doc, "c_c", true);
    EXPECT_EQ(layout(doc),
              (std::vector<std::string>{"c_a:cat:0", "c_c:cat:1", "c_x:cat2:1", "c_b:cat:2"}));
    // Each of these is a no-op: the first channel moved up, the last one moved down, a channel
    // alone in its category, and an unknown id.
    EXPECT_FALSE(heads_moved(doc, [&] { reorder_channel(doc, "c_a", true); }));
    EXPECT_FALSE(heads_moved(doc, [&] { reorder_channel(doc, "c_b", false); }));
    EXPECT_FALSE(heads_moved(doc, [&] { reorder_channel(doc, "c_x", false); }));
    EXPECT_FALSE(heads_moved(doc, [&] { reorder_channel(doc, "c_gone", true); }));
    // Moving down swaps with the next channel: c_a's 0 and c_c's 1 trade places.
    reorder_channel(doc, "c_a", false);
    EXPECT_EQ(layout(doc),
              (std::vector<std::string>{"c_c:cat:0", "c_a:cat:1", "c_x:cat2:1", "c_b:cat:2"}));

    // Equal orders swap to the same values: the write still happens, nothing moves.
    Document tie = make_doc();
    channel(tie, "c_a", "cat", 3);
    channel(tie, "c_b", "cat", 3);
    EXPECT_TRUE(heads_moved(tie, [&] { reorder_channel(tie, "c_b", true); }));
    EXPECT_EQ(layout(tie), (std::vector<std::string>{"c_a:cat:3", "c_b:cat:3"}));
}

TEST(DeleteCategory, MovesItsChannelsToTheEndOfTheUncategorised) {
    Document doc = make_doc();
    ASSERT_TRUE(write_category(doc, "cat", "ws", "Cat", 0));
    channel(doc, "c_b", "cat", 1);
    channel(doc, "c_a", "cat", 0);
    channel(doc, "c_loose", "", 3);
    channel(doc, "c_other", "cat", 0, "ws2");
    // The category's channels are appended after the largest uncategorised order, 3, keeping their
    // relative order: c_a from 0 becomes 4 and c_b from 1 becomes 5. The ws2 channel naming the
    // same category also ends up uncategorised, at order 0.
    delete_category(doc, "cat");
    EXPECT_EQ(layout(doc), (std::vector<std::string>{"c_loose::3", "c_a::4", "c_b::5"}));
    EXPECT_EQ(layout(doc, "ws2"), std::vector<std::string>{"c_other::0"});
    EXPECT_TRUE(read_categories(doc).empty());
}

TEST(MoveChannelToCategory, AChannelAlreadyThereMovesToTheEnd) {
    Document doc = make_doc();
    channel(doc, "c_a", "cat", 0);
    channel(doc, "c_b", "cat", 1);
    // Even within its own category, the channel is placed one past the largest order: c_b keeps 1
    // and c_a gets 2, with no renumbering.
    move_channel_to_category(doc, "c_a", "cat");
    EXPECT_EQ(layout(doc), (std::vector<std::string>{"c_b:cat:1", "c_a:cat:2"}));
    EXPECT_FALSE(heads_moved(doc, [&] { move_channel_to_category(doc, "c_gone", "cat"); }));
}

TEST(RenameAndFlags, UnconditionalOrComparedAsDesigned) {
    Document doc = make_doc();
    channel(doc, "c_a", "", 0);
    ASSERT_TRUE(write_category(doc, "cat", "ws", "Cat", 0));

    // Renaming and collapsing write unconditionally, even with the stored value; set_archived
    // compares first, and a channel starts unarchived.
    EXPECT_TRUE(heads_moved(doc, [&] { rename_channel(doc, "c_a", "c_a"); }));
    EXPECT_TRUE(heads_moved(doc, [&] { rename_category(doc, "cat", "Cat"); }));
    EXPECT_TRUE(heads_moved(doc, [&] { set_category_collapsed(doc, "cat", false); }));
    EXPECT_FALSE(heads_moved(doc, [&] { set_archived(doc, "c_a", false); }));
    EXPECT_TRUE(heads_moved(doc, [&] { set_archived(doc, "c_a", true); }));
    EXPECT_FALSE(heads_moved(doc, [&] { set_archived(doc, "c_a", true); }));
    EXPECT_TRUE(read_channels(doc)[0].archived);

    // Missing records: nothing, and nothing is created.
    EXPECT_FALSE(heads_moved(doc, [&] {
        rename_channel(doc, "c_gone", "x");
        rename_category(doc, "cat_gone", "x");
        set_category_collapsed(doc, "cat_gone", true);
        set_archived(doc, "c_gone", true);
    }));
    rename_channel(doc, "c_a", "renamed");
    set_category_collapsed(doc, "cat", true);
    EXPECT_EQ(read_channels(doc)[0].name, "renamed");
    EXPECT_TRUE(read_categories(doc)[0].collapsed);
}

TEST(DeleteChannel, RemovesMessagesCallAndDraftButKeepsMarkers) {
    Document doc = make_doc();
    ASSERT_TRUE(write_channel(doc, "c_v", "ws", "", "v", "", true, 0));
    Message m;
    m.text = "hi";
    ASSERT_TRUE(insert_message(doc, "c_v", "m_1", m));
    ASSERT_TRUE(join_call(doc, "c_v", "u_1"));
    ASSERT_TRUE(set_draft(doc, "c_v", "draft"));
    // Thread drafts use the key form "channel::t::message", and per-user drafts prefix "user::".
    ASSERT_TRUE(set_draft(doc, "c_v::t::m_1", "thread draft"));
    // Drafts kept per user: each user's draft of the channel goes, their thread drafts and drafts
    // of other channels stay.
    ASSERT_TRUE(set_draft(doc, "u_1::c_v", "draft of u_1"));
    ASSERT_TRUE(set_draft(doc, "u_2::c_v", "draft of u_2"));
    ASSERT_TRUE(set_draft(doc, "u_1::c_v::t::m_1", "thread draft of u_1"));
    ASSERT_TRUE(set_draft(doc, "u_1::c_vv", "draft of another channel"));
    ASSERT_TRUE(mark_read(doc, "c_v", "u_1", 1));
    delete_channel(doc, "c_v");
    EXPECT_TRUE(read_channels(doc).empty());
    EXPECT_TRUE(read_messages(doc, "c_v").empty());
    EXPECT_EQ(get_map(doc, *get_map(doc, root(), "voice"), "c_v"), std::nullopt);
    // Only drafts whose whole channel part is c_v are removed: "u_1::c_vv" shares the prefix and
    // stays, as do both thread drafts.
    EXPECT_EQ(doc.keys(*get_map(doc, root(), "drafts")),
              (std::vector<std::string>{"c_v::t::m_1", "u_1::c_v::t::m_1", "u_1::c_vv"}));
    // Read markers outlive the channel, and deleting a channel that is already gone writes
    // nothing.
    EXPECT_EQ(read_count(doc, "c_v", "u_1"), 1);
    EXPECT_FALSE(heads_moved(doc, [&] { delete_channel(doc, "c_v"); }));
}

TEST(MarkRead, WritesAnyDifferentCount) {
    Document doc = make_doc();
    // A count is written whenever it differs from the stored one, including a lower one: 5
    // followed by 2 leaves 2.
    ASSERT_TRUE(mark_read(doc, "c_1", "u_1", 5));
    EXPECT_FALSE(heads_moved(doc, [&] { ASSERT_TRUE(mark_read(doc, "c_1", "u_1", 5)); }));
    ASSERT_TRUE(mark_read(doc, "c_1", "u_1", 2));
    EXPECT_EQ(read_count(doc, "c_1", "u_1"), 2);

    // An empty user id cannot be a key: the marker's map cannot be made.
    auto refused = mark_read(doc, "c_1", "", 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().label, "put map");
}

}  // namespace
}  // namespace chat
