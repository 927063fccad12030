// Applying actions: each kind reaches its one writer with its fields in the right places; an
// action the document refuses (a missing target, a taken or malformed id) answers the reason and
// leaves the document as it was, and one that is already true answers success and writes
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/apply.h"
#include "actions/constructors.h"
#include "doc/readers.h"
#include "doc/structure.h"

namespace chat {
namespace {

using A = ChatAction;

// Builds one workspace "ws_home" with category "cat_1" holding text channels c_1 and c_2 at orders
// 0 and 1, plus c_v written with the flag true and no category, which the call test joins; every
// write must succeed, and the commit means later heads comparisons see only what the tested
// actions write.
Document make_doc() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{0x0e, 0x0f};
    Document doc = Document::create(std::move(options));
    EXPECT_TRUE(write_workspace(doc, "ws_home", "Home", "H", 0, 0));
    EXPECT_TRUE(write_category(doc, "cat_1", "ws_home", "Talk", 0));
    EXPECT_TRUE(write_channel(doc, "c_1", "ws_home", "cat_1", "general", "", false, 0));
    EXPECT_TRUE(write_channel(doc, "c_2", "ws_home", "cat_1", "random", "", false, 1));
    EXPECT_TRUE(write_channel(doc, "c_v", "ws_home", "", "lounge", "", true, 0));
    doc.commit();
    return doc;
}

// Fails the test with the action's JSON when apply_chat_action answers an error, but lets the test
// go on so later checks still report.
void apply(Document& doc, const ChatAction& action) {
    EXPECT_TRUE(apply_chat_action(action, doc)) << write_chat_action_json(action);
}

// Applies an action the document must refuse: the reason, after checking nothing was written.
std::string refusal(Document& doc, const ChatAction& action) {
    // Heads are taken before the call so the check afterwards proves the refused action left no
    // write behind, not even a partial one.
    const auto before = doc.heads();
    auto applied = apply_chat_action(action, doc);
    EXPECT_EQ(doc.heads(), before) << write_chat_action_json(action);
    // An unexpected success returns an empty reason, so the caller's comparison with the expected
    // reason fails as well.
    if (applied) {
        ADD_FAILURE() << "applied: " << write_chat_action_json(action);
        return {};
    }
    // The error must be of the Refused case; any other kind of failure counts as a failed test
    // even when its detail text matches.
    EXPECT_EQ(applied.error().which, welm_actions::ActionError::Case::Refused);
    return applied.error().detail;
}

// Applies `action` and tells whether the document's heads moved.
bool changes(Document& doc, const ChatAction& action) {
    // An action that is already true still applies successfully, so only unmoved heads tell it
    // wrote nothing; the EXPECT_FALSE(changes(...)) checks rely on this.
    const auto before = doc.heads();
    apply(doc, action);
    return doc.heads() != before;
}

// Linear search that returns a pointer into the given vector, valid only while that vector lives;
// nullptr when the id is absent, which the deletion checks use.
const Channel* channel(const std::vector<Channel>& channels, std::string_view id) {
    for (const auto& c : channels)
        if (c.id == id) return &c;
    return nullptr;
}

TEST(ApplyMessages, EachKindReachesItsMessageWriter) {
    Document doc = make_doc();
    // The 64-byte blob sits exactly at the attachment.blob bound that bounds_test checks.
    const Attachment image = ImageAttachment{"cat.png", std::string(64, 'f'), 640, 480};
    // The mention spans the first four bytes of "@bot look", that is "@bot".
    const std::vector<Mention> mentions{{"u_bot", 0, 4, true}};
    apply(doc,
          new_send_message("c_1", "m_root", "u_1", 100, "root", std::nullopt, std::nullopt, {}));
    // The reply's timestamp -5 is earlier than the root's 100, yet it is read back second:
    // messages come back in the order they were appended, not sorted by timestamp.
    apply(doc, new_send_message("c_1", "m_reply", "u_2", -5, "@bot look",
                                std::string_view("m_root"), image, mentions));

    auto messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 2u);
    Message expected;
    expected.id = "m_reply";
    expected.channel = "c_1";
    expected.author = "u_2";
    expected.ts = -5;
    expected.parent = "m_root";
    expected.text = "@bot look";
    expected.attachment = image;
    expected.mentions = mentions;
    EXPECT_EQ(messages[1], expected);  // appended last; not edited, not pinned, nothing else
    EXPECT_EQ(messages[0].author, "u_1");
    EXPECT_EQ(messages[0].parent, std::nullopt);

    // Refused with the reason: an id another channel uses, an empty id, an id with a blank, a
    // missing channel, a reply to a reply.
    const struct {
        ChatAction action;
        std::string reason;
    } refused[] = {
        {new_send_message("c_2", "m_root", "u_1", 1, "x", std::nullopt, std::nullopt, {}),
         "message id m_root is already taken"},
        {new_send_message("c_1", "", "u_1", 1, "x", std::nullopt, std::nullopt, {}),
         "message id is empty"},
        {new_send_message("c_1", "m x", "u_1", 1, "x", std::nullopt, std::nullopt, {}),
         "message id \"m x\" may hold only letters, digits, - and _"},
        {new_send_message("c_none", "m_x", "u_1", 1, "x", std::nullopt, std::nullopt, {}),
         "no channel c_none"},
        {new_send_message("c_1", "m_x", "u_1", 1, "x", std::string_view("m_reply"), std::nullopt,
                          {}),
         "message m_reply is a reply: a thread hangs from its first message"},
    };
    // Each case is checked through refusal(), so none may move the heads; c_2 then still being
    // empty shows the taken-id case wrote nothing there either.
    for (const auto& c : refused) EXPECT_EQ(refusal(doc, c.action), c.reason);
    EXPECT_TRUE(read_messages(doc, "c_2").empty());

    // Editing at 200 keeps the earlier text as a history entry {200, "root"} and sets edited.
    apply(doc, new_edit_message("c_1", "m_root", "root, edited", 200));
    apply(doc, new_add_reaction("c_1", "m_root", "👍", "u_2"));
    EXPECT_FALSE(changes(doc, new_add_reaction("c_1", "m_root", "👍", "u_2")));  // one entry only
    apply(doc, new_add_reaction("c_1", "m_root", "🎉", "u_3"));
    // After adding and removing the 🎉 reaction, only the 👍 entry with its one user u_2 remains.
    apply(doc, new_remove_reaction("c_1", "m_root", "🎉", "u_3"));
    apply(doc, new_pin_message("c_1", "m_root", true));
    messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "root, edited");
    EXPECT_TRUE(messages[0].edited);
    EXPECT_EQ(messages[0].history, (std::vector<EditHistoryEntry>{{200, "root"}}));
    EXPECT_EQ(messages[0].reactions, (std::vector<Reaction>{{"👍", {"u_2"}}}));
    EXPECT_TRUE(messages[0].pinned);

    // Deleting the root removes only that message; its reply m_reply stays in the channel.
    apply(doc, new_delete_message("c_1", "m_root"));
    messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, "m_reply");
}

TEST(ApplyMessages, SetAgentWorkReachesTheAgentWorkWriter) {
    Document doc = make_doc();
    apply(doc, new_send_message("c_1", "m_task", "u_1", 100, "please", std::nullopt, std::nullopt,
                                {}));
    AgentWork work;
    work.state.value = AgentWorkState::Doing{"reading", "the logs"};
    work.since = 150;
    // The last field is the optional say text, left empty here; no constructor helper is used for
    // this kind.
    const ChatAction set = ChatAction::SetAgentWork{"c_1", "m_task", work, std::nullopt};
    EXPECT_TRUE(changes(doc, set));
    auto messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].work, work);
    EXPECT_FALSE(changes(doc, set));  // the same record again writes nothing
    // The agent-work writer needs an existing message in the named channel, like the other message
    // writers.
    EXPECT_EQ(refusal(doc, ChatAction::SetAgentWork{"c_1", "m_none", work, std::nullopt}),
              "no message m_none in channel c_1");
}

TEST(ApplyStructure, EachKindReachesItsStructureWriter) {
    Document doc = make_doc();
    // The new channel's id comes first and its workspace second, whatever the action's order.
    apply(doc, new_create_channel("ws_home", "", "c_new", "news", ChannelKind::Voice));
    apply(doc, new_create_category("ws_home", "cat_new", "Later"));
    apply(doc, new_rename_category("cat_new", "Soon"));
    apply(doc, new_set_category_collapsed("cat_new", true));
    apply(doc, new_rename_channel("c_1", "lobby"));
    apply(doc, new_archive_channel("c_1", true));
    // Moving c_2 up swaps the two orders: c_2 goes from 1 to 0 and c_1 from 0 to 1, as the checks
    // below show.
    apply(doc, new_reorder_channel("c_2", true));
    EXPECT_FALSE(changes(doc, new_reorder_channel("c_1", false)));  // already last
    // The read count is keyed by channel then user; the reversed lookup below reads 0, so an
    // unknown pair answers zero rather than an error.
    apply(doc, new_mark_read("c_1", "u_1", 4));

    auto channels = read_channels(doc);
    const Channel* made = channel(channels, "c_new");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->workspace, "ws_home");
    EXPECT_EQ(made->category, "");
    EXPECT_EQ(made->name, "news");
    EXPECT_EQ(made->kind, ChannelKind::Voice);
    ASSERT_NE(channel(channels, "c_1"), nullptr);
    EXPECT_EQ(channel(channels, "c_1")->name, "lobby");
    EXPECT_TRUE(channel(channels, "c_1")->archived);
    EXPECT_EQ(channel(channels, "c_1")->order, 1u);
    EXPECT_EQ(channel(channels, "c_2")->order, 0u);
    EXPECT_EQ(read_count(doc, "c_1", "u_1"), 4);
    EXPECT_EQ(read_count(doc, "u_1", "c_1"), 0);

    const auto categories = read_categories(doc);
    ASSERT_EQ(categories.size(), 2u);
    // The new category gets order 1 after cat_1's 0, and carries the renamed name and the
    // collapsed flag.
    EXPECT_EQ(categories[1], (Category{"cat_new", "ws_home", "Soon", 1, true}));

    // Deleting a category detaches its channels instead of removing them; c_1's category becomes
    // empty.
    apply(doc, new_delete_category("cat_1"));
    apply(doc, new_delete_channel("c_new"));
    EXPECT_EQ(read_categories(doc).size(), 1u);
    channels = read_channels(doc);
    EXPECT_EQ(channel(channels, "c_new"), nullptr);
    ASSERT_NE(channel(channels, "c_1"), nullptr);
    EXPECT_EQ(channel(channels, "c_1")->category, "");  // its category's channels stay
    EXPECT_EQ(refusal(doc, new_delete_channel("c_none")), "no channel c_none");
}

// Every kind that names a record is refused when it is missing; a create is refused when its id
// is taken or its workspace missing. Valid actions that are already true are not refusals.
TEST(ApplyRefusals, NameWhatIsMissingOrTaken) {
    // m_1 exists only in c_1, so the c_2 delete case below shows that message lookup is per
    // channel.
    Document doc = make_doc();
    apply(doc, new_send_message("c_1", "m_1", "u_1", 1, "hi", std::nullopt, std::nullopt, {}));
    const struct {
        ChatAction action;
        std::string reason;
    } cases[] = {
        {new_edit_message("c_1", "m_none", "x", 2), "no message m_none in channel c_1"},
        {new_delete_message("c_1", "m_none"), "no message m_none in channel c_1"},
        {new_delete_message("c_2", "m_1"), "no message m_1 in channel c_2"},
        {new_add_reaction("c_none", "m_1", "👍", "u_1"), "no channel c_none"},
        {new_remove_reaction("c_1", "m_none", "👍", "u_1"), "no message m_none in channel c_1"},
        {new_pin_message("c_1", "m_none", true), "no message m_none in channel c_1"},
        {new_create_channel("ws_home", "", "c_1", "again", ChannelKind::Text),
         "channel id c_1 is already taken"},
        {new_create_channel("ws_none", "", "c_new", "new", ChannelKind::Text),
         "no workspace ws_none"},
        {new_create_channel("ws_home", "cat_none", "c_new", "new", ChannelKind::Text),
         "no category cat_none"},
        {new_create_channel("ws_home", "", "c new", "new", ChannelKind::Text),
         "channel id \"c new\" may hold only letters, digits, - and _"},
        {new_create_category("ws_home", "cat_1", "again"), "category id cat_1 is already taken"},
        {new_rename_category("cat_none", "x"), "no category cat_none"},
        {new_delete_category("cat_none"), "no category cat_none"},
        {new_rename_channel("c_none", "x"), "no channel c_none"},
        {new_archive_channel("c_none", true), "no channel c_none"},
        {new_mark_read("c_none", "u_1", 1), "no channel c_none"},
        {new_join_call("c_none", "u_1"), "no channel c_none"},
    };
    // The action's JSON is attached to each failure so the failing case can be told apart.
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(doc, c.action), c.reason) << write_chat_action_json(c.action);
    }

    // Already true: answered as success, nothing written.
    apply(doc, new_archive_channel("c_2", true));
    apply(doc, new_add_reaction("c_1", "m_1", "👍", "u_1"));
    EXPECT_FALSE(changes(doc, new_archive_channel("c_2", true)));
    EXPECT_FALSE(changes(doc, new_add_reaction("c_1", "m_1", "👍", "u_1")));
    // Removing a reaction that was never added is treated as already true, not as a missing
    // target.
    EXPECT_FALSE(changes(doc, new_remove_reaction("c_1", "m_1", "🎉", "u_1")));
}

TEST(ApplyCalls, EachKindReachesItsCallWriter) {
    Document doc = make_doc();
    // Two joins give two participants, kept in join order.
    apply(doc, new_join_call("c_v", "u_1"));
    apply(doc, new_join_call("c_v", "u_2"));
    // The flags arrive in the order talking, muted, deafened, audio-only.
    apply(doc, A::SetCallState{"c_v", "u_1", true, false, true, false});
    apply(doc, A::SetCallState{"c_v", "u_2", false, true, false, true});
    // Screen share is a separate flag from the four call-state flags, set only for u_2.
    apply(doc, A::SetScreenShare{"c_v", "u_2", true});
    apply(doc, A::SetCallTicket{"c_v", "u_1", "sim://local"});
    // Setting the same ticket again writes nothing.
    EXPECT_FALSE(changes(doc, A::SetCallTicket{"c_v", "u_1", "sim://local"}));

    // Each participant reads back as user, ticket, the four call flags in action order, then
    // screen share; u_2 never set a ticket, so its ticket is empty.
    EXPECT_EQ(read_call_participants(doc, "c_v"),
              (std::vector<CallParticipant>{{"u_1", "sim://local", true, false, true, false, false},
                                            {"u_2", "", false, true, false, true, true}}));
    // Leaving removes only that user's record; u_2 stays in the call.
    apply(doc, new_leave_call("c_v", "u_1"));
    const auto left = read_call_participants(doc, "c_v");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].user, "u_2");
    // A channel nobody joined has no participants, and reading it is not an error.
    EXPECT_TRUE(read_call_participants(doc, "c_1").empty());
}

}  // namespace
}  // namespace chat
