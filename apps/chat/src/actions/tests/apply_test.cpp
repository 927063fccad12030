// Applying actions: each kind reaches its one writer with its fields in the right places, a
// refused write leaves the document as it was, and apply always answers success.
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

void apply(Document& doc, const ChatAction& action) {
    EXPECT_TRUE(apply_chat_action(action, doc)) << write_chat_action_json(action);
}

// Applies `action` and tells whether the document's heads moved.
bool changes(Document& doc, const ChatAction& action) {
    const auto before = doc.heads();
    apply(doc, action);
    return doc.heads() != before;
}

const Channel* channel(const std::vector<Channel>& channels, std::string_view id) {
    for (const auto& c : channels)
        if (c.id == id) return &c;
    return nullptr;
}

TEST(ApplyMessages, EachKindReachesItsMessageWriter) {
    Document doc = make_doc();
    const Attachment image = ImageAttachment{"cat.png", std::string(64, 'f'), 640, 480};
    const std::vector<Mention> mentions{{"u_bot", 0, 4, true}};
    apply(doc,
          new_send_message("c_1", "m_root", "u_1", 100, "root", std::nullopt, std::nullopt, {}));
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

    // Refused by validation, silently: an id another channel uses, an empty id, a missing
    // channel, a reply to a reply. (An id over its bound is refused with an error, below.)
    for (const ChatAction& refused :
         {new_send_message("c_2", "m_root", "u_1", 1, "x", std::nullopt, std::nullopt, {}),
          new_send_message("c_1", "", "u_1", 1, "x", std::nullopt, std::nullopt, {}),
          new_send_message("c_none", "m_x", "u_1", 1, "x", std::nullopt, std::nullopt, {}),
          new_send_message("c_1", "m_x", "u_1", 1, "x", std::string_view("m_reply"), std::nullopt,
                           {})})
        EXPECT_FALSE(changes(doc, refused)) << write_chat_action_json(refused);
    EXPECT_TRUE(read_messages(doc, "c_2").empty());

    apply(doc, new_edit_message("c_1", "m_root", "root, edited", 200));
    apply(doc, new_add_reaction("c_1", "m_root", "👍", "u_2"));
    EXPECT_FALSE(changes(doc, new_add_reaction("c_1", "m_root", "👍", "u_2")));  // one entry only
    apply(doc, new_add_reaction("c_1", "m_root", "🎉", "u_3"));
    apply(doc, new_remove_reaction("c_1", "m_root", "🎉", "u_3"));
    apply(doc, new_pin_message("c_1", "m_root", true));
    messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "root, edited");
    EXPECT_TRUE(messages[0].edited);
    EXPECT_EQ(messages[0].history, (std::vector<EditHistoryEntry>{{200, "root"}}));
    EXPECT_EQ(messages[0].reactions, (std::vector<Reaction>{{"👍", {"u_2"}}}));
    EXPECT_TRUE(messages[0].pinned);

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
    const ChatAction set = ChatAction::SetAgentWork{"c_1", "m_task", work, std::nullopt};
    EXPECT_TRUE(changes(doc, set));
    auto messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].work, work);
    EXPECT_FALSE(changes(doc, set));  // the same record again writes nothing
    EXPECT_FALSE(changes(doc, ChatAction::SetAgentWork{"c_1", "m_none", work, std::nullopt}));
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
    apply(doc, new_reorder_channel("c_2", true));
    EXPECT_FALSE(changes(doc, new_reorder_channel("c_1", false)));  // already last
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
    EXPECT_EQ(categories[1], (Category{"cat_new", "ws_home", "Soon", 1, true}));

    apply(doc, new_delete_category("cat_1"));
    apply(doc, new_delete_channel("c_new"));
    EXPECT_EQ(read_categories(doc).size(), 1u);
    channels = read_channels(doc);
    EXPECT_EQ(channel(channels, "c_new"), nullptr);
    ASSERT_NE(channel(channels, "c_1"), nullptr);
    EXPECT_EQ(channel(channels, "c_1")->category, "");  // its category's channels stay
    EXPECT_FALSE(changes(doc, new_delete_channel("c_none")));
}

TEST(ApplyCalls, EachKindReachesItsCallWriter) {
    Document doc = make_doc();
    apply(doc, new_join_call("c_v", "u_1"));
    apply(doc, new_join_call("c_v", "u_2"));
    // The flags arrive in the order talking, muted, deafened, audio-only.
    apply(doc, A::SetCallState{"c_v", "u_1", true, false, true, false});
    apply(doc, A::SetCallState{"c_v", "u_2", false, true, false, true});
    apply(doc, A::SetScreenShare{"c_v", "u_2", true});
    apply(doc, A::SetCallTicket{"c_v", "u_1", "sim://local"});
    EXPECT_FALSE(changes(doc, A::SetCallTicket{"c_v", "u_1", "sim://local"}));

    EXPECT_EQ(read_call_participants(doc, "c_v"),
              (std::vector<CallParticipant>{{"u_1", "sim://local", true, false, true, false, false},
                                            {"u_2", "", false, true, false, true, true}}));
    apply(doc, new_leave_call("c_v", "u_1"));
    const auto left = read_call_participants(doc, "c_v");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].user, "u_2");
    EXPECT_TRUE(read_call_participants(doc, "c_1").empty());
}

}  // namespace
}  // namespace chat
