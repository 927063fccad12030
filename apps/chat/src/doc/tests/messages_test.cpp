/*
 * These tests cover the message writers: checks before a send, insertion with its key order, text
 * edits with history, deletion, reactions, pins and drafts. Results are read back through the
 * readers. Calls are wrapped in heads_moved to assert whether the call wrote to the document. Many
 * refused or no-op calls still return success but must leave the heads where they were. The shared
 * fixture chat_doc commits its setup, so later changes are kept apart from it.
 */
#include "doc/messages.h"

#include <gtest/gtest.h>

#include "doc/readers.h"
#include "doc/structure.h"
#include "doc/tests/doc_test_support.h"

namespace chat {
namespace {

using namespace chat::testing;

// A blob id of 64 hex digits, the form validate_blob_id accepts, so attachment cases fail only on
// the field each one changes.
const std::string kBlob(64, 'f');

// The timestamp is fixed at 100, and id and channel are left empty because insert_message takes
// them as arguments.
Message message(std::string_view author, std::string_view text,
                std::optional<std::string> parent = {}) {
    Message m;
    m.author = std::string(author);
    m.ts = 100;
    m.text = std::string(text);
    m.parent = std::move(parent);
    return m;
}

// Channels "c_1" and "c_2"; "c_1" holds the root "m_root" and its reply "m_reply", "c_2" holds
// "m_other".
Document chat_doc() {
    Document doc = make_doc();
    EXPECT_TRUE(write_channel(doc, "c_1", "ws", "", "one", "", false, 0));
    EXPECT_TRUE(write_channel(doc, "c_2", "ws", "", "two", "", false, 1));
    EXPECT_TRUE(insert_message(doc, "c_1", "m_root", message("u_1", "root")));
    EXPECT_TRUE(insert_message(doc, "c_1", "m_reply", message("u_1", "reply", "m_root")));
    EXPECT_TRUE(insert_message(doc, "c_2", "m_other", message("u_1", "other")));
    // The setup is committed here, so a test that commits again finds only its own ops in the last
    // change; SplicesOnlyTheChangedPart depends on this.
    doc.commit();
    return doc;
}

std::vector<std::string> ids_in(const Document& doc, std::string_view channel) {
    std::vector<std::string> out;
    for (const Message& m : read_messages(doc, channel)) out.push_back(m.id);
    return out;
}

// Each case changes one field of a valid send and expects refusal only from the rule that field
// breaks. Ids may be 1 to 128 bytes and may not hold a dot or non-ASCII bytes. An id must be
// unused in every channel, not just the target channel. The channel must exist as a channel, so
// the id of a message list is refused.
TEST(ValidateSendMessage, RulesInOrder) {
    const Document doc = chat_doc();
    struct Case {
        const char* name;
        std::string channel = "c_1";
        std::string id = "m_new";
        std::size_t text_len = 5;
        std::optional<std::string> parent = std::nullopt;
        std::optional<Attachment> attachment = std::nullopt;
        bool ok = true;
    };
    // Text may be up to 65,536 bytes. A parent is refused only when it is itself a reply; a parent
    // that is missing, in another channel or empty passes. Image sides run from 1 to 16,384. A
    // video may be 0 by 0, but no side may exceed 16,384, and its size must be above 0. A file may
    // be 1 byte to 33,554,432 bytes (32 MiB). The source must be a blob id and the name must be
    // valid.
    const Case cases[] = {
        {.name = "plain"},
        {.name = "missing channel", .channel = "c_9", .ok = false},
        {.name = "message list is not a channel", .channel = "m_root", .ok = false},
        {.name = "id of 128 bytes", .id = std::string(128, 'a')},
        {.name = "id of 129 bytes", .id = std::string(129, 'a'), .ok = false},
        {.name = "empty id", .id = "", .ok = false},
        {.name = "id with a dot", .id = "m.1", .ok = false},
        {.name = "id with a non-ASCII letter", .id = "m_\xC3\xA9", .ok = false},
        {.name = "id taken in this channel", .id = "m_root", .ok = false},
        {.name = "id taken in another channel", .id = "m_other", .ok = false},
        {.name = "text of 65,536 bytes", .text_len = 65'536},
        {.name = "text of 65,537 bytes", .text_len = 65'537, .ok = false},
        {.name = "reply to a root", .parent = "m_root"},
        {.name = "reply to a reply", .parent = "m_reply", .ok = false},
        {.name = "reply to a message elsewhere", .parent = "m_other"},
        {.name = "reply to nothing", .parent = "m_gone"},
        {.name = "empty parent", .parent = ""},
        {.name = "image at the limit",
         .attachment = ImageAttachment{"a.png", kBlob, 16'384, 16'384}},
        {.name = "image too wide",
         .attachment = ImageAttachment{"a.png", kBlob, 16'385, 1},
         .ok = false},
        {.name = "image of width 0",
         .attachment = ImageAttachment{"a.png", kBlob, 0, 1},
         .ok = false},
        {.name = "image of height 0",
         .attachment = ImageAttachment{"a.png", kBlob, 1, 0},
         .ok = false},
        {.name = "video of unknown size", .attachment = VideoAttachment{"v.webm", kBlob, 0, 0, 1}},
        {.name = "video too tall",
         .attachment = VideoAttachment{"v.webm", kBlob, 1, 16'385, 1},
         .ok = false},
        {.name = "video of 0 bytes",
         .attachment = VideoAttachment{"v.webm", kBlob, 1, 1, 0},
         .ok = false},
        {.name = "file of 32 MiB", .attachment = FileAttachment{"f", kBlob, 33'554'432}},
        {.name = "file of 32 MiB + 1",
         .attachment = FileAttachment{"f", kBlob, 33'554'433},
         .ok = false},
        {.name = "file of 0 bytes", .attachment = FileAttachment{"f", kBlob, 0}, .ok = false},
        {.name = "demo source",
         .attachment = FileAttachment{"f", "welm-demo://call-grid", 1},
         .ok = false},
        {.name = "bad name", .attachment = FileAttachment{"a\tb", kBlob, 1}, .ok = false},
    };
    for (const Case& c : cases) {
        // The case's optional string is turned into a view into the case itself, which outlives
        // the call.
        std::optional<std::string_view> parent;
        if (c.parent) parent = *c.parent;
        EXPECT_EQ(validate_send_message(doc, c.channel, c.id, c.text_len, parent, c.attachment),
                  c.ok)
            << c.name;
    }
}

TEST(ValidateSendMessage, NoChannelsMapRefuses) {
    // With no channels map at all, even a zero-length text with no parent or attachment is
    // refused.
    const Document doc = make_doc();
    EXPECT_FALSE(validate_send_message(doc, "c_1", "m_1", 0, std::nullopt, std::nullopt));
}

TEST(ValidateAttachment, NamesAndBlobIds) {
    struct Name {
        std::string name;
        bool ok;
    };
    // A name must be 1 to 255 bytes of well-formed UTF-8. Control characters are refused,
    // including tab, newline, DEL and the two-byte C1 range shown. Non-breaking space and other
    // printable non-ASCII text, including "/", pass.
    const Name names[] = {
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {"", false},
        {"dir/\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\x84.pdf", true},
        {"tab\there", false},
        {"nl\n", false},
        {"del\x7F", false},
        {"nel\xC2\x85", false},   // U+0085
        {"apc\xC2\x9F", false},   // U+009F
        {"nbsp\xC2\xA0", true},   // U+00A0
        {"bad\xC3", false},       // cut UTF-8
        {"over\xC0\xAF", false},  // overlong
        {"sur\xED\xA0\x80", false},
    };
    for (const Name& n : names) EXPECT_EQ(validate_attachment_name(n.name), n.ok) << n.name;

    struct Blob {
        std::string blob;
        bool ok;
    };
    // A blob id is exactly 64 hex digits, in either case or mixed. One digit too few or too many,
    // or any non-hex letter, is refused.
    const Blob blobs[] = {
        {std::string(64, 'a'), true},
        {std::string(64, 'F'), true},
        {std::string(32, '0') + std::string(32, 'C'), true},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(63, 'a') + "g", false},
        {"", false},
    };
    for (const Blob& b : blobs) EXPECT_EQ(validate_blob_id(b.blob), b.ok) << b.blob;
}

TEST(InsertMessage, WritesItsKeysInOrder) {
    Document doc = make_doc();
    Message m = message("u_1", "hi");
    m.reactions = {{"x", {"u_1"}}};
    m.mentions = {{"u_2", 0, 2, false}};
    m.history = {{1, "old"}};
    m.attachment = ImageAttachment{"a.png", kBlob, 2, 3};
    // pinned is set on the input only to show that insertion ignores it. The key list has no
    // "pinned", and reading it gives false.
    m.pinned = true;  // not stored on insertion
    ASSERT_TRUE(insert_message(doc, "c_1", "m_1", m));
    const ObjId msg = *find_message(doc, "c_1", "m_1");
    // There is no reference or work here, so those keys are left out, while "parent" and "edited"
    // are always written.
    EXPECT_EQ(keys_written_last(doc, msg),
              (std::vector<std::string>{"id", "author", "ts", "parent", "edited", "text",
                                        "reactions", "mentions", "history", "attachment"}));
    const ObjId att = *get_map(doc, msg, "attachment");
    EXPECT_EQ(keys_written_last(doc, att),
              (std::vector<std::string>{"kind", "name", "blob", "w", "h"}));
    const ObjId mention = *get_map_at(doc, *get_list(doc, msg, "mentions"), 0);
    EXPECT_EQ(keys_written_last(doc, mention),
              (std::vector<std::string>{"user", "start", "len", "agent"}));
    // A message without a parent still gets a "parent" key, stored as an empty string.
    EXPECT_EQ(get_str(doc, msg, "parent"), "");
    EXPECT_FALSE(get_bool(doc, msg, "pinned"));
    EXPECT_FALSE(doc.get(msg, "pinned")->has_value());

    // The kind decides which keys follow "blob". An image writes w and h, a video adds size after
    // them, and a file writes only size.
    const std::pair<Attachment, std::vector<std::string>> kinds[] = {
        {VideoAttachment{"v", kBlob, 1, 2, 3}, {"kind", "name", "blob", "w", "h", "size"}},
        {FileAttachment{"f", kBlob, 3}, {"kind", "name", "blob", "size"}},
    };
    for (const auto& [attachment, keys] : kinds) {
        Document d = make_doc();
        Message with = message("u_1", "");
        with.attachment = attachment;
        ASSERT_TRUE(insert_message(d, "c_1", "m_1", with));
        const ObjId a = *get_map(d, *find_message(d, "c_1", "m_1"), "attachment");
        EXPECT_EQ(keys_written_last(d, a), keys);
    }
}

TEST(InsertMessage, AnIdTakenAnywhereWritesNothing) {
    Document doc = chat_doc();
    // "m_other" is already used in "c_2". The insert into "c_1" reports success but writes
    // nothing, so id uniqueness across channels holds even without validation.
    EXPECT_FALSE(heads_moved(
        doc, [&] { ASSERT_TRUE(insert_message(doc, "c_1", "m_other", message("u_2", "dup"))); }));
    EXPECT_EQ(ids_in(doc, "c_1"), (std::vector<std::string>{"m_root", "m_reply"}));

    // The same send twice: validation refuses the second, and so would the insert.
    ASSERT_TRUE(validate_send_message(doc, "c_1", "m_new", 2, std::nullopt, std::nullopt));
    ASSERT_TRUE(insert_message(doc, "c_1", "m_new", message("u_2", "hi")));
    EXPECT_FALSE(validate_send_message(doc, "c_1", "m_new", 2, std::nullopt, std::nullopt));
    // Inserting the same id twice succeeds without writing. The channel keeps one "m_new", and its
    // text is the first one.
    ASSERT_TRUE(insert_message(doc, "c_1", "m_new", message("u_2", "hi again")));
    EXPECT_EQ(ids_in(doc, "c_1"), (std::vector<std::string>{"m_root", "m_reply", "m_new"}));
    EXPECT_EQ(read_messages(doc, "c_1").back().text, "hi");
}

TEST(InsertMessage, AFailedCreationStopsWithItsLabel) {
    Document doc = chat_doc();
    // Object creation is made to fail. The error label names the step that failed: "insert msg"
    // where the channel list exists, and "put list" for a channel with no list yet. That shows
    // list creation is tried first.
    use_up_op_counters(doc);
    auto result = insert_message(doc, "c_1", "m_new", message("u_1", "hi"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().label, "insert msg");
    auto fresh_channel = insert_message(doc, "c_9", "m_new", message("u_1", "hi"));
    ASSERT_FALSE(fresh_channel);
    EXPECT_EQ(fresh_channel.error().label, "put list");
    // The failed inserts leave the existing channel unchanged.
    EXPECT_EQ(ids_in(doc, "c_1"), (std::vector<std::string>{"m_root", "m_reply"}));
}

TEST(EditMessageText, KeepsEachPreviousTextOldestFirst) {
    Document doc = chat_doc();
    // Setting the text it already has writes nothing. The message is not marked edited and gets no
    // history.
    EXPECT_FALSE(
        heads_moved(doc, [&] { ASSERT_TRUE(edit_message_text(doc, "c_1", "m_root", "root", 5)); }));
    Message m = read_messages(doc, "c_1")[0];
    EXPECT_FALSE(m.edited);
    EXPECT_TRUE(m.history.empty());

    ASSERT_TRUE(edit_message_text(doc, "c_1", "m_root", "root \xE2\x80\x94 v2", 10));
    ASSERT_TRUE(edit_message_text(doc, "c_1", "m_root", "v3", 20));
    m = read_messages(doc, "c_1")[0];
    EXPECT_TRUE(m.edited);
    EXPECT_EQ(m.text, "v3");
    // Each history entry pairs the replaced text with the time of the edit that replaced it. The
    // edit at 10 stored "root", the edit at 20 stored the second text, and the current text "v3"
    // is not in history.
    EXPECT_EQ(m.history,
              (std::vector<EditHistoryEntry>{{10, "root"}, {20, "root \xE2\x80\x94 v2"}}));

    // An unknown id, or a known id looked up in the wrong channel, returns success and writes
    // nothing.
    EXPECT_FALSE(
        heads_moved(doc, [&] { ASSERT_TRUE(edit_message_text(doc, "c_1", "m_gone", "x", 30)); }));
    EXPECT_FALSE(
        heads_moved(doc, [&] { ASSERT_TRUE(edit_message_text(doc, "c_2", "m_root", "x", 30)); }));
}

TEST(EditMessageText, SplicesOnlyTheChangedPart) {
    Document doc = chat_doc();
    const ObjId msg = *find_message(doc, "c_1", "m_root");
    const ObjId text = std::get<automerge_doc::ObjRef>(**doc.get(msg, "text")).id;
    // Changing "root" to "roots" must touch the text object with exactly one op, the appended "s",
    // rather than rewriting the whole text.
    ASSERT_TRUE(edit_message_text(doc, "c_1", "m_root", "roots", 10));
    doc.commit();
    std::size_t text_ops = 0;
    const auto changes = doc.changes();
    // The setup was committed apart, so the last change holds only this edit's ops. Counting those
    // aimed at the text object gives the splice size.
    for (const auto& op : changes.back().ops) text_ops += op.obj == text;
    EXPECT_EQ(text_ops, 1u);
}

TEST(DeleteMessage, RemovesTheFirstMatchAndKeepsReplies) {
    Document doc = chat_doc();
    delete_message(doc, "c_1", "m_root");
    EXPECT_EQ(ids_in(doc, "c_1"), std::vector<std::string>{"m_reply"});
    // Deleting a root leaves its replies in place, still naming the removed parent.
    EXPECT_EQ(read_messages(doc, "c_1")[0].parent, "m_root");
    // A second delete of the same id, or a delete in a channel that does not exist, writes
    // nothing.
    EXPECT_FALSE(heads_moved(doc, [&] { delete_message(doc, "c_1", "m_root"); }));
    EXPECT_FALSE(heads_moved(doc, [&] { delete_message(doc, "c_9", "m_other"); }));
    EXPECT_EQ(ids_in(doc, "c_2"), std::vector<std::string>{"m_other"});
}

TEST(Reactions, OneEntryPerUserAndEmoji) {
    constexpr std::string_view kX = "\xF0\x9F\x91\x8D";  // thumbs up
    constexpr std::string_view kY = "\xF0\x9F\x8E\x89";  // party popper
    Document doc = chat_doc();
    ASSERT_TRUE(add_reaction(doc, "c_1", "m_root", kX, "u_1"));
    EXPECT_FALSE(
        heads_moved(doc, [&] { ASSERT_TRUE(add_reaction(doc, "c_1", "m_root", kX, "u_1")); }));
    ASSERT_TRUE(add_reaction(doc, "c_1", "m_root", kX, "u_2"));
    ASSERT_TRUE(add_reaction(doc, "c_1", "m_root", kY, "u_1"));
    const ObjId list = *get_list(doc, *find_message(doc, "c_1", "m_root"), "reactions");
    // find_reaction_entry gives a found flag and an index. A miss returns the list length, here 3,
    // because the list holds (X,u_1), (X,u_2) and (Y,u_1).
    EXPECT_EQ(find_reaction_entry(doc, list, kX, "u_2"), std::make_pair(true, std::size_t{1}));
    EXPECT_EQ(find_reaction_entry(doc, list, kY, "u_2"), std::make_pair(false, std::size_t{3}));
    EXPECT_EQ(doc.length(list), 3u);

    remove_reaction(doc, "c_1", "m_root", kX, "u_1");
    // After u_1's X is removed, both emojis have one user each. The reader then orders them by
    // emoji text, so Y comes before X.
    EXPECT_EQ(read_messages(doc, "c_1")[0].reactions,
              (std::vector<Reaction>{{std::string(kY), {"u_1"}}, {std::string(kX), {"u_2"}}}));
    // Removing a missing pair, or an entry from a message that lacks it, writes nothing, as does
    // adding to a missing message.
    EXPECT_FALSE(heads_moved(doc, [&] { remove_reaction(doc, "c_1", "m_root", kX, "u_1"); }));
    EXPECT_FALSE(heads_moved(doc, [&] { remove_reaction(doc, "c_1", "m_reply", kX, "u_2"); }));
    EXPECT_FALSE(
        heads_moved(doc, [&] { ASSERT_TRUE(add_reaction(doc, "c_1", "m_gone", kX, "u_1")); }));
}

// A reaction that is not one emoji writes nothing.
TEST(Reactions, TextsThatAreNotOneEmojiWriteNothing) {
    Document doc = chat_doc();
    // An empty text, plain letters, two emojis in a row and a letter before an emoji are each
    // refused. The call still returns success.
    for (const std::string_view text : {"", "e1", "x", "\xF0\x9F\x91\x8D\xF0\x9F\x91\x8D", "a\xF0\x9F\x91\x8D"}) {
        EXPECT_FALSE(heads_moved(doc, [&] { ASSERT_TRUE(add_reaction(doc, "c_1", "m_root", text, "u_1")); })) << text;
    }
    const std::optional<ObjId> list = get_list(doc, *find_message(doc, "c_1", "m_root"), "reactions");
    // The refused adds never created entries, so the reactions list is either absent or empty.
    EXPECT_TRUE(!list || doc.length(*list) == 0);
}

TEST(SetPinned, WritesOnlyAChange) {
    Document doc = chat_doc();
    // An absent "pinned" reads as false, so setting false on a fresh message is already no change.
    // Only a real flip moves the heads.
    EXPECT_FALSE(heads_moved(doc, [&] { set_pinned(doc, "c_1", "m_root", false); }));
    EXPECT_TRUE(heads_moved(doc, [&] { set_pinned(doc, "c_1", "m_root", true); }));
    EXPECT_FALSE(heads_moved(doc, [&] { set_pinned(doc, "c_1", "m_root", true); }));
    EXPECT_TRUE(read_messages(doc, "c_1")[0].pinned);
    EXPECT_TRUE(heads_moved(doc, [&] { set_pinned(doc, "c_1", "m_root", false); }));
    EXPECT_FALSE(read_messages(doc, "c_1")[0].pinned);
    // A missing message writes nothing.
    EXPECT_FALSE(heads_moved(doc, [&] { set_pinned(doc, "c_1", "m_gone", true); }));
}

TEST(Drafts, SetReadAndClear) {
    Document doc = make_doc();
    const std::string key = "c_1::t::m_root";
    ASSERT_TRUE(set_draft(doc, key, "hello w\xC3\xB6rld"));
    EXPECT_EQ(read_draft(doc, key), "hello w\xC3\xB6rld");
    // Setting the draft to the text it already holds writes nothing.
    EXPECT_FALSE(heads_moved(doc, [&] { ASSERT_TRUE(set_draft(doc, key, "hello w\xC3\xB6rld")); }));
    ASSERT_TRUE(clear_draft(doc, key));
    EXPECT_EQ(read_draft(doc, key), "");
    const ObjId drafts = *get_map(doc, root(), "drafts");
    // Clearing empties the draft text but keeps its key in "drafts", so a second clear has nothing
    // left to write.
    EXPECT_EQ(doc.keys(drafts), std::vector<std::string>{key});  // the text object stays
    EXPECT_FALSE(heads_moved(doc, [&] { ASSERT_TRUE(clear_draft(doc, key)); }));
}

}  // namespace
}  // namespace chat
