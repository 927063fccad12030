/*
 * Tests splice_text_diffed on real documents. Each case builds a text in a committed change,
 * applies the diffed splice, and checks both the resulting text and how many ops the new change
 * holds. Further tests check three things: an unchanged text adds no change, edits to different
 * ends made on two documents merge, and non-text objects and invalid UTF-8 are refused without
 * touching the text.
 */
#include "text_splice/text_splice.h"

#include <gtest/gtest.h>

#include <string>

namespace text_splice {
namespace {

using automerge_doc::Bytes;
using automerge_doc::Document;
using automerge_doc::ObjId;
using automerge_doc::ObjType;

// A fixed actor and a fixed clock make each document's changes the same from run to run.
Document make_doc(std::uint8_t actor) {
    automerge_doc::Options options;
    options.actor = Bytes{actor, actor};
    options.clock_seconds = [] { return std::int64_t{7}; };
    return Document::create(std::move(options));
}

ObjId text_holding(Document& doc, std::string_view content) {
    // The text sits under root key t and is committed, so the setup is its own change and the edit
    // under test starts a new one.
    const ObjId text = *doc.put_object(ObjId::root(), "t", ObjType::Text);
    EXPECT_TRUE(doc.splice_text(text, 0, 0, content));
    doc.commit();
    return text;
}

// Ops of the change the splice made (0 when it made none).
std::size_t ops_of_last_edit(Document& doc, std::size_t changes_before) {
    // Pending ops only become a change on commit; if the count did not grow, the splice made
    // nothing.
    doc.commit();
    if (doc.change_count() == changes_before) return 0;
    return doc.changes().back().ops.size();
}

TEST(SpliceTextDiffed, TouchesOnlyTheCodePointsThatDiffer) {
    struct Case {
        const char* old_text;
        const char* new_text;
        std::size_t ops;  // deleted plus inserted code points
    };
    // ops counts code points, not bytes. E.g. abcabc to abc: the common prefix abc covers the
    // whole shorter text, leaving no room for a suffix, so three code points are deleted. ab to
    // aXb keeps a and b and inserts one.
    const Case cases[] = {
        {"hello", "hello", 0},
        {"", "h\xC3\xA9llo", 5},
        {"h\xC3\xA9llo", "", 5},
        {"h\xC3\xA9llo w\xC3\xB6rld", "h\xC3\xA9llo w\xC3\xB6rld!", 1},
        {"h\xC3\xA9llo", "Xh\xC3\xA9llo", 1},
        {"ab", "aXb", 1},
        {"caf\xC3\xA9", "cafe", 2},
        // Same first bytes, different code points: nothing is split.
        {"a\xF0\x9F\x91\x8D"
         "b",
         "a\xF0\x9F\x8E\x89"
         "b",
         2},
        {"\xC3\xA9", "\xC3\xA8", 2},
        {"\xC3\xA9", "\xC3\xA9\xC3\xA9", 1},
        {"abcabc", "abc", 3},
        {"x\xE2\x80\x94y", "x\xE2\x80\x93y", 2},
    };
    for (const Case& c : cases) {
        Document doc = make_doc(1);
        const ObjId text = text_holding(doc, c.old_text);
        const std::size_t before = doc.change_count();
        ASSERT_TRUE(splice_text_diffed(doc, text, c.new_text))
            << c.old_text << " -> " << c.new_text;
        EXPECT_EQ(*doc.text(text), c.new_text) << c.old_text;
        EXPECT_EQ(ops_of_last_edit(doc, before), c.ops) << c.old_text << " -> " << c.new_text;
    }
}

TEST(SpliceTextDiffed, EqualTextLeavesTheHeads) {
    Document doc = make_doc(1);
    const ObjId text = text_holding(doc, "same \xF0\x9F\x91\x8B");
    const auto heads = doc.heads();
    // Equal text returns before any splice, so the heads stay as they were.
    ASSERT_TRUE(splice_text_diffed(doc, text, "same \xF0\x9F\x91\x8B"));
    EXPECT_EQ(doc.heads(), heads);
}

TEST(SpliceTextDiffed, EditsOfDifferentPartsMerge) {
    Document a = make_doc(1);
    const ObjId text = text_holding(a, "hello world");
    Document b = make_doc(2);
    // b takes a's changes so that both documents hold the same text object before editing.
    ASSERT_TRUE(b.apply_changes(a.changes()));

    ASSERT_TRUE(splice_text_diffed(a, text, "HELLO world"));
    ASSERT_TRUE(splice_text_diffed(b, text, "hello world!"));
    a.commit();
    b.commit();
    ASSERT_TRUE(a.apply_changes(b.changes()));
    // The diffed splices touched only the start in a and the end in b, so the merge keeps both
    // edits.
    EXPECT_EQ(*a.text(text), "HELLO world!");
}

TEST(SpliceTextDiffed, RefusesWhatIsNotATextOrNotUtf8) {
    Document doc = make_doc(1);
    const ObjId text = text_holding(doc, "abc");
    const ObjId map = *doc.put_object(ObjId::root(), "m", ObjType::Map);
    // A map is refused, and so are a text ending in an incomplete multi-byte sequence and one with
    // a stray continuation byte; the final check shows none of them changed the text.
    EXPECT_FALSE(splice_text_diffed(doc, map, "x"));
    EXPECT_FALSE(splice_text_diffed(doc, text, "ab\xC3"));
    // The literal is split because a \x escape would otherwise take the following hex letters b
    // and c into the same byte.
    EXPECT_FALSE(splice_text_diffed(doc, text,
                                    "a\x80"
                                    "bc"));
    EXPECT_EQ(*doc.text(text), "abc");
}

}  // namespace
}  // namespace text_splice
