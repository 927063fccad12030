/*
 * These tests cover the document readers against data written by hand with the low-level put and
 * append helpers. The data includes what no writer here produces: values of the wrong kind,
 * missing keys, duplicate ids, negative or oversized numbers, and reactions that are not one
 * emoji. The tests fix the readers' orderings and skipping rules, how numbers are narrowed, and
 * how unread counts are derived from root messages and read markers. The last test checks that a
 * message written by insert_message reads back equal.
 */
#include "doc/readers.h"

#include <gtest/gtest.h>

#include <set>

#include "doc/messages.h"
#include "doc/tests/doc_test_support.h"

namespace chat {
namespace {

using namespace chat::testing;

const std::string kThumbs = "\xF0\x9F\x91\x8D";  // U+1F44D
const std::string kParty = "\xF0\x9F\x8E\x89";   // U+1F389

// A message map in "messages"/<channel> with the given id and parent, written by hand.
ObjId raw_message(Document& doc, std::string_view channel, std::string_view id,
                  std::string_view parent = "") {
    // Goes around insert_message, so no validation runs. Duplicates and odd parents can be
    // written, and "parent" is always present, empty by default.
    const ObjId messages = *ensure_map(doc, root(), "messages");
    const ObjId list = *ensure_list(doc, messages, channel);
    const ObjId msg = append_object(doc, list, ObjType::Map);
    put(doc, msg, "id", std::string(id));
    put(doc, msg, "parent", std::string(parent));
    return msg;
}

void raw_reaction(Document& doc, const ObjId& msg, std::string_view emoji, std::string_view user) {
    // Each call appends a new entry, so the same emoji and user can appear more than once.
    const ObjId list = *ensure_list(doc, msg, "reactions");
    const ObjId entry = append_object(doc, list, ObjType::Map);
    put(doc, entry, "emoji", std::string(emoji));
    put(doc, entry, "user", std::string(user));
}

std::vector<std::string> ids_of(const auto& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

TEST(Readers, EmptyDocumentReadsAsEmpty) {
    Document doc = make_doc();
    EXPECT_TRUE(read_users(doc).empty());
    EXPECT_TRUE(read_workspaces(doc).empty());
    EXPECT_TRUE(read_categories(doc).empty());
    EXPECT_TRUE(read_channels(doc).empty());
    EXPECT_TRUE(read_messages(doc, "c_1").empty());
    EXPECT_TRUE(read_call_participants(doc, "c_1").empty());
    EXPECT_EQ(read_draft(doc, "c_1"), "");
    EXPECT_EQ(read_count(doc, "c_1", "u_1"), 0);
    EXPECT_EQ(unread_count(doc, "c_1", "u_1"), 0u);
    EXPECT_FALSE(is_seeded(doc));
    EXPECT_EQ(find_message(doc, "c_1", "m_1"), std::nullopt);
    EXPECT_FALSE(find_message_anywhere(doc, "m_1"));
    // Root keys of the wrong kind read the same.
    put(doc, root(), "channels", std::string("x"));
    put(doc, root(), "messages", std::int64_t{1});
    put(doc, root(), "seeded", std::string("true"));
    EXPECT_TRUE(read_channels(doc).empty());
    EXPECT_TRUE(read_messages(doc, "c_1").empty());
    EXPECT_FALSE(is_seeded(doc));
}

TEST(Readers, OrdersCompareUnsignedAndTiesKeepIdOrder) {
    Document doc = make_doc();
    const ObjId channels = put_object(doc, root(), "channels", ObjType::Map);
    const auto channel = [&](const char* id, std::int64_t order) {
        const ObjId c = put_object(doc, channels, id, ObjType::Map);
        put(doc, c, "order", order);
    };
    channel("c_d", 0);
    // Orders compare as unsigned 64-bit values. That makes -1 the largest and sorts it after
    // 4,294,967,295. Equal orders fall back to id order: c_c before c_d at 0, and c_a before c_b
    // at 1. The entry that is not a map is skipped.
    channel("c_max", 4'294'967'295);
    channel("c_neg", -1);
    channel("c_b", 1);
    channel("c_a", 1);
    channel("c_c", 0);
    put(doc, channels, "c_0", std::string("not a map"));
    EXPECT_EQ(ids_of(read_channels(doc)),
              (std::vector<std::string>{"c_c", "c_d", "c_a", "c_b", "c_max", "c_neg"}));

    const ObjId workspaces = put_object(doc, root(), "workspaces", ObjType::Map);
    for (const auto& [id, order] : {std::pair{"ws_b", 2}, {"ws_a", 2}, {"ws_c", 0}}) {
        put(doc, put_object(doc, workspaces, id, ObjType::Map), "order", std::int64_t{order});
    }
    // Workspaces follow the same rule, so ws_c comes first and the tie at 2 goes to ws_a.
    EXPECT_EQ(ids_of(read_workspaces(doc)), (std::vector<std::string>{"ws_c", "ws_a", "ws_b"}));
}

TEST(Readers, UsersKeepKeyOrder) {
    Document doc = make_doc();
    const ObjId users = put_object(doc, root(), "users", ObjType::Map);
    put(doc, put_object(doc, users, "u_b", ObjType::Map), "name", std::string("Aaron"));
    put(doc, put_object(doc, users, "u_a", ObjType::Map), "name", std::string("Zed"));
    // Users come out in key order, not by name, so "Zed" (u_a) comes before "Aaron" (u_b).
    EXPECT_EQ(ids_of(read_users(doc)), (std::vector<std::string>{"u_a", "u_b"}));
}

TEST(Readers, ReactionsGroupByEmojiAndSortByCountThenEmoji) {
    Document doc = make_doc();
    const ObjId msg = raw_message(doc, "c_1", "m_1");
    raw_reaction(doc, msg, kThumbs, "A");
    raw_reaction(doc, msg, kParty, "B");
    raw_reaction(doc, msg, kThumbs, "C");
    raw_reaction(doc, msg, kParty, "B");
    raw_reaction(doc, msg, "", "D");             // no emoji: ignored
    // Texts that are not one emoji, as a peer's writer may have let through: not shown.
    for (const char* junk : {"e1", "A", "\xF0\x9F\x91\x8D\xF0\x9F\x91\x8D"}) raw_reaction(doc, msg, junk, "E");
    raw_reaction(doc, msg, "\xE2\x9C\x85", "");  // empty user: a user ""
    auto messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 1u);
    // Thumbs has two users, A and C, and comes first. The party emoji's duplicate B collapses to
    // one user. The empty emoji and the junk texts are dropped. The two one-user emojis are then
    // ordered by emoji text.
    EXPECT_EQ(messages[0].reactions, (std::vector<Reaction>{
                                         {kThumbs, {"A", "C"}},
                                         {"\xE2\x9C\x85", {""}},
                                         {kParty, {"B"}},
                                     }));

    // With one user each, the order is by emoji text, not by first appearance.
    Document other = make_doc();
    const ObjId m2 = raw_message(other, "c_1", "m_1");
    raw_reaction(other, m2, kThumbs, "A");
    raw_reaction(other, m2, kParty, "B");
    EXPECT_EQ(read_messages(other, "c_1")[0].reactions,
              (std::vector<Reaction>{{kParty, {"B"}}, {kThumbs, {"A"}}}));
}

TEST(Readers, MessageFieldsMentionsAndHistory) {
    Document doc = make_doc();
    const ObjId list = *ensure_list(doc, *ensure_map(doc, root(), "messages"), "c_1");
    // List items that are not maps are skipped instead of being read as empty messages.
    append_object(doc, list, ObjType::List);  // not a map: skipped
    const ObjId msg = raw_message(doc, "c_1", "m_1", "m_0");
    put(doc, msg, "author", std::string("u_1"));
    put(doc, msg, "ts", std::int64_t{1'782'477'600});
    put(doc, msg, "edited", true);
    put(doc, msg, "pinned", true);
    ASSERT_TRUE(doc.splice_text(put_object(doc, msg, "text", ObjType::Text), 0, 0, "hi @Ada"));
    const ObjId mentions = put_object(doc, msg, "mentions", ObjType::List);
    const ObjId m1 = append_object(doc, mentions, ObjType::Map);
    put(doc, m1, "user", std::string("u_ada"));
    put(doc, m1, "start", std::int64_t{-5});
    put(doc, m1, "len", std::int64_t{4});
    put(doc, m1, "agent", true);
    const ObjId m2 = append_object(doc, mentions, ObjType::Map);
    put(doc, m2, "user", std::string(""));
    const ObjId history = put_object(doc, msg, "history", ObjType::List);
    const ObjId h = append_object(doc, history, ObjType::Map);
    put(doc, h, "ts", std::int64_t{5});
    put(doc, h, "text", std::string("hi"));
    put(doc, msg, "reference",
        std::string("{\"kind\":\"k\",\"id\":\"i\",\"label\":\"l\",\"span\":null}"));

    auto messages = read_messages(doc, "c_1");
    ASSERT_EQ(messages.size(), 1u);
    const Message& m = messages[0];
    EXPECT_EQ(m.id, "m_1");
    EXPECT_EQ(m.channel, "c_1");
    EXPECT_EQ(m.author, "u_1");
    EXPECT_EQ(m.ts, 1'782'477'600);
    EXPECT_EQ(m.parent, "m_0");
    EXPECT_EQ(m.text, "hi @Ada");
    EXPECT_TRUE(m.edited);
    EXPECT_TRUE(m.pinned);
    // The negative start reads as 0. The second mention has an empty user and no offsets, so it is
    // dropped.
    EXPECT_EQ(m.mentions, (std::vector<Mention>{{"u_ada", 0, 4, true}}));
    EXPECT_EQ(m.history, (std::vector<EditHistoryEntry>{{5, "hi"}}));
    // A missing "reactions" or "attachment" key reads as empty or as none.
    EXPECT_TRUE(m.reactions.empty());
    EXPECT_EQ(m.attachment, std::nullopt);
}

// The names read on their own are those of the full record: its author, its mentioned users
// and its reacting users, whatever the maps hold (empty users, empty emojis, values of the wrong
// kind), and a reply is a record with a parent.
TEST(Readers, MessageNamesAreThoseOfTheRecord) {
    Document doc = make_doc();
    const auto mention = [&](const ObjId& msg, std::string_view user) {
        const ObjId entry = append_object(doc, *ensure_list(doc, msg, "mentions"), ObjType::Map);
        put(doc, entry, "user", std::string(user));
    };
    const ObjId plain = raw_message(doc, "c_1", "m_1");
    put(doc, plain, "author", std::string("u_a"));
    const ObjId reply = raw_message(doc, "c_1", "m_2", "m_1");
    put(doc, reply, "author", std::string("u_b"));
    mention(reply, "u_c");
    mention(reply, "");
    raw_reaction(doc, reply, kThumbs, "u_d");
    raw_reaction(doc, reply, kThumbs, "u_d");
    raw_reaction(doc, reply, "", "u_e");
    raw_reaction(doc, reply, kParty, "");
    const ObjId odd = raw_message(doc, "c_1", "m_3");
    put(doc, odd, "author", std::int64_t{7});
    put(doc, odd, "mentions", std::string("u_f"));
    put(doc, odd, "parent", std::int64_t{1});
    append_object(doc, *ensure_list(doc, odd, "reactions"), ObjType::List);
    const ObjId no_author = raw_message(doc, "c_1", "m_4");
    raw_reaction(doc, no_author, kParty, "u_g");

    std::optional<ObjHandle> list;
    const std::vector<MessageMap> maps = message_maps(doc, "c_1", list);
    ASSERT_EQ(maps.size(), 4u);
    MessageNames names;
    for (const MessageMap& map : maps) {
        // The same names object is reused for every map. Each read_message_names call must replace
        // what the previous one left, or the sets would not match.
        const Message record = read_message_map(doc, "c_1", map.map);
        read_message_names(doc, map.map, names);
        std::set<std::string> expected{record.author};
        for (const Mention& m : record.mentions) expected.insert(m.user);
        for (const Reaction& r : record.reactions) expected.insert(r.users.begin(), r.users.end());
        std::set<std::string> got{std::string(names.author)};
        got.insert(names.others.begin(), names.others.end());
        EXPECT_EQ(got, expected) << record.id;
        EXPECT_EQ(names.reply, record.parent.has_value()) << record.id;
    }
    // The reply's names include its mention u_c, u_d once in spite of two entries, and "" from the
    // reaction with an empty user. u_e is left out because its reaction has no emoji.
    read_message_names(doc, maps[1].map, names);
    EXPECT_EQ(names.author, "u_b");
    EXPECT_EQ(std::set<std::string_view>(names.others.begin(), names.others.end()),
              (std::set<std::string_view>{"u_c", "u_d", ""}));
}

TEST(Readers, AttachmentKindsAndTheOlderPathKey) {
    struct Case {
        const char* name;
        std::function<void(Document&, const ObjId&)> fill;
        std::optional<Attachment> want;
    };
    const auto str = [](Document& d, const ObjId& m, const char* k, const char* v) {
        put(d, m, k, std::string(v));
    };
    const auto num = [](Document& d, const ObjId& m, const char* k, std::int64_t v) {
        put(d, m, k, v);
    };
    const Case cases[] = {
        {"image from path",
         [&](Document& d, const ObjId& a) {
             // With an empty blob, the older "path" key is read as the source.
             str(d, a, "kind", "image");
             str(d, a, "name", "a.png");
             str(d, a, "blob", "");
             str(d, a, "path", "welm-demo://call-grid");
             num(d, a, "w", 640);
             num(d, a, "h", 360);
         },
         ImageAttachment{"a.png", "welm-demo://call-grid", 640, 360}},
        {"blob wins over path",
         [&](Document& d, const ObjId& a) {
             str(d, a, "kind", "file");
             str(d, a, "blob", "b1");
             str(d, a, "path", "p");
             // A size of -1 reads as UINT64_MAX because the stored value is taken as unsigned.
             num(d, a, "size", -1);
         },
         FileAttachment{"", "b1", UINT64_MAX}},
        {"video with wide sides",
         [&](Document& d, const ObjId& a) {
             str(d, a, "kind", "video");
             str(d, a, "blob", "b");
             // A side of 2^32 + 3 reads as 3, so sides keep only the low 32 bits.
             num(d, a, "w", (std::int64_t{1} << 32) + 3);
             num(d, a, "h", 0);
             num(d, a, "size", 9);
         },
         VideoAttachment{"", "b", 3, 0, 9}},
        {"unknown kind", [&](Document& d, const ObjId& a) { str(d, a, "kind", "audio"); },
         std::nullopt},
        {"no kind", [&](Document& d, const ObjId& a) { str(d, a, "blob", "b"); }, std::nullopt},
        {"capitalised kind", [&](Document& d, const ObjId& a) { str(d, a, "kind", "Image"); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        Document doc = make_doc();
        const ObjId msg = raw_message(doc, "c_1", "m_1");
        c.fill(doc, put_object(doc, msg, "attachment", ObjType::Map));
        auto messages = read_messages(doc, "c_1");
        // An attachment that does not decode drops only the attachment. Kinds are matched exactly
        // in lower case, so "Image" and "audio" give none.
        ASSERT_EQ(messages.size(), 1u) << c.name;  // the message is read in every case
        EXPECT_EQ(messages[0].attachment, c.want) << c.name;
    }
}

TEST(Readers, RootCountsAndUnread) {
    Document doc = make_doc();
    raw_message(doc, "c_1", "m_1");
    raw_message(doc, "c_1", "m_2", "m_1");
    const ObjId no_parent =
        append_object(doc, *get_list(doc, *get_map(doc, root(), "messages"), "c_1"), ObjType::Map);
    put(doc, no_parent, "id", std::string("m_3"));  // no "parent" key at all: a root
    raw_message(doc, "c_1", "m_4");
    // A message whose "parent" is empty or missing is a root. m_1, m_3 and m_4 count, and the
    // reply m_2 does not.
    EXPECT_EQ(root_message_count(doc, "c_1"), 3u);

    const ObjId read = put_object(doc, root(), "read", ObjType::Map);
    const ObjId mine = put_object(doc, read, "u_1", ObjType::Map);
    struct Case {
        std::int64_t marker;
        std::uint64_t unread;
    };
    // Unread is the root count minus the marker, with 0 when the marker is larger. With 3 roots, a
    // marker of 2 gives 1, 10 gives 0 and -2 gives 5. INT64_MIN gives 3 + 2^63, so the difference
    // is taken without overflow into the unsigned result.
    for (const Case& c : {Case{0, 3}, Case{2, 1}, Case{3, 0}, Case{10, 0}, Case{-2, 5},
                          Case{INT64_MIN, 3 + (std::uint64_t{1} << 63)}}) {
        put(doc, mine, "c_1", c.marker);
        EXPECT_EQ(read_count(doc, "c_1", "u_1"), c.marker);
        EXPECT_EQ(unread_count(doc, "c_1", "u_1"), c.unread) << c.marker;
    }
    // A user with no marker has read nothing, so every root is unread.
    EXPECT_EQ(unread_count(doc, "c_1", "u_2"), 3u);
}

TEST(Readers, FindMessageInOneChannelOrAnywhere) {
    Document doc = make_doc();
    raw_message(doc, "c_1", "m_1");
    const ObjId second = raw_message(doc, "c_2", "m_2");
    raw_message(doc, "c_2", "m_2");  // a duplicate: the first one is found
    // With two maps using the same id, the earlier one in the list is returned. Ids must match in
    // full, so "m_" finds nothing, and a lookup in one channel does not reach others.
    EXPECT_EQ(find_message(doc, "c_2", "m_2"), second);
    EXPECT_EQ(find_message(doc, "c_1", "m_2"), std::nullopt);
    EXPECT_EQ(find_message(doc, "c_2", "m_"), std::nullopt);
    EXPECT_TRUE(find_message_anywhere(doc, "m_2"));
    EXPECT_TRUE(find_message_anywhere(doc, "m_1"));
    EXPECT_FALSE(find_message_anywhere(doc, "m_3"));
}

TEST(Readers, ParticipantsTalkingFirstThenByUser) {
    Document doc = make_doc();
    const ObjId call =
        put_object(doc, put_object(doc, root(), "voice", ObjType::Map), "c_v", ObjType::Map);
    put(doc, put_object(doc, call, "C", ObjType::Map), "talking", true);
    put(doc, put_object(doc, call, "A", ObjType::Map), "talking", false);
    put(doc, put_object(doc, call, "B", ObjType::Map), "talking", true);
    put(doc, call, "D", true);  // not a map: skipped
    std::vector<std::string> users;
    for (const auto& p : read_call_participants(doc, "c_v")) users.push_back(p.user);
    // Participants who are talking come first, then the rest. Each group is sorted by user id, and
    // values that are not maps are skipped.
    EXPECT_EQ(users, (std::vector<std::string>{"B", "C", "A"}));
}

TEST(Readers, InsertedMessageReadsBackAsWritten) {
    Document doc = make_doc();
    Message m;
    m.id = "m_1";
    m.channel = "c_1";
    m.author = "u_1";
    m.ts = 1'782'471'900;
    m.parent = "m_0";
    m.text = "Here's the frame \xE2\x80\x94 ok";
    m.edited = true;
    // Reactions are listed in the order the reader produces, by count and then emoji, so the whole
    // message can be compared for equality.
    m.reactions = {{"\xE2\x9D\xA4\xEF\xB8\x8F", {"u_me", "u_kilda", "u_joren"}},
                   {kParty, {"u_tarn"}}};
    m.mentions = {{"u_ada", 3, 4, false}, {"u_bot", 9, 3, true}};
    m.history = {{10, "first"}, {20, "second"}};
    m.attachment = VideoAttachment{"clip.webm", std::string(64, 'a'), 1280, 720, 6'815'744};
    ASSERT_TRUE(insert_message(doc, "c_1", "m_1", m));
    auto read = read_messages(doc, "c_1");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], m);
}

}  // namespace
}  // namespace chat
