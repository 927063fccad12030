/*
 * Checks the borrowed reads that go through ObjHandle (get_ref, map_refs, list_refs, text_view and
 * length by handle) against the copying reads by ObjId on the same document. A handle comes from
 * handle(ObjId) and turns back into an id with id_of. Counter values read through a ref include
 * increments applied from another actor, and a handle with the wrong type or an unknown index
 * reads as empty instead of failing.
 */
#include <gtest/gtest.h>

#include "automerge_doc/document.h"
#include "automerge_doc/tests/test_support.h"

namespace automerge_doc {
namespace {

using testing::make_doc;

const ObjId kRoot = ObjId::root();

// Returns "?" for anything but a string, so a ref of the wrong type shows up as a mismatch.
std::string str(const ValueRef& v) {
    return v.is(ScalarType::Str) ? std::string(v.bytes) : "?";
}

// The map gets a key that is put and then deleted, a counter and a nested list. The list holds a
// map and a text, and the map is then deleted, so only the text stays visible.
TEST(BorrowedReads, MatchTheCopyingReads) {
    Document doc = make_doc({0xaa});
    const ObjId map = *doc.put_object(kRoot, "m", ObjType::Map);
    ASSERT_TRUE(doc.put(map, "b", std::string("bee")));
    ASSERT_TRUE(doc.put(map, "a", std::string("ay")));
    ASSERT_TRUE(doc.put(map, "gone", true));
    ASSERT_TRUE(doc.delete_key(map, "gone"));
    ASSERT_TRUE(doc.put(map, "c", Counter{5}));
    const ObjId list = *doc.put_object(map, "l", ObjType::List);
    const ObjId first = *doc.insert_object(list, 0, ObjType::Map);
    const ObjId second = *doc.insert_object(list, 1, ObjType::Text);
    ASSERT_TRUE(doc.splice_text(second, 0, 0, "h\xC3\xA9"));
    ASSERT_TRUE(doc.delete_index(list, 0));
    doc.commit();

    const auto m = doc.handle(map);
    ASSERT_TRUE(m);
    // A handle pairs the object's index with its type.
    EXPECT_EQ(*m, (ObjHandle{m->index, ObjType::Map}));
    EXPECT_EQ(doc.id_of(*m), map);
    EXPECT_EQ(doc.id_of(Document::root_handle()), kRoot);
    EXPECT_EQ(str(doc.get_ref(*m, "a")), "ay");
    // A deleted key and a key that was never set both read as Kind::None.
    EXPECT_EQ(doc.get_ref(*m, "gone").kind, ValueRef::Kind::None);
    EXPECT_EQ(doc.get_ref(*m, "nope").kind, ValueRef::Kind::None);
    EXPECT_EQ(doc.length(*m), doc.length(map));

    std::vector<std::pair<std::string_view, ValueRef>> fields;
    // The keys of the filled fields must come in the same order as keys() returns them.
    doc.map_refs(*m, fields);
    std::vector<std::string> keys;
    for (const auto& [key, value] : fields) keys.emplace_back(key);
    EXPECT_EQ(keys, doc.keys(map));

    const ValueRef l = doc.get_ref(*m, "l");
    ASSERT_EQ(l.kind, ValueRef::Kind::Object);
    EXPECT_EQ(doc.id_of(l.object), list);
    std::vector<ValueRef> elements;
    doc.list_refs(l.object, elements);
    ASSERT_EQ(elements.size(), 1u);  // the deleted map is not visible
    EXPECT_EQ(doc.id_of(elements[0].object), second);
    EXPECT_EQ(doc.text_view(elements[0].object), "h\xC3\xA9");
    EXPECT_EQ(doc.get_ref(l.object, std::size_t{0}).object, elements[0].object);
    // Index 1 is past the single visible element.
    EXPECT_EQ(doc.get_ref(l.object, std::size_t{1}).kind, ValueRef::Kind::None);
    EXPECT_NE(doc.handle(first), std::nullopt);  // still known, just not visible
}

TEST(BorrowedReads, CountersCarryTheirIncrements) {
    Document a = make_doc({0xaa});
    ASSERT_TRUE(a.put(kRoot, "c", Counter{5}));
    a.commit();
    Change inc;
    inc.actor = {0xbb};
    inc.seq = 1;
    // a's only op is op 1, the counter put, so this change starts at 2 and names op 1 as its pred.
    inc.start_op = 2;
    inc.deps = a.heads();
    ChangeOp op;
    op.obj = kRoot;
    op.key = std::string("c");
    op.action = Action::Inc;
    op.value = std::int64_t{3};
    op.pred = {OpId{1, {0xaa}}};
    inc.ops.push_back(op);
    ASSERT_TRUE(a.apply_changes({inc}));
    const ValueRef c = a.get_ref(Document::root_handle(), "c");
    ASSERT_TRUE(c.is(ScalarType::Counter));
    // The ref reports 5 + 3, not the stored 5.
    EXPECT_EQ(c.integer, 8);
    EXPECT_EQ(c.to_scalar(), Scalar{Counter{8}});
}

TEST(BorrowedReads, HandlesThatDoNotFitReadAsNothing) {
    Document doc = make_doc({0xaa});
    const ObjId text = *doc.put_object(kRoot, "t", ObjType::Text);
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "x"));
    const ObjHandle t = *doc.handle(text);
    // A real object index under the wrong type, next to an index no object has.
    const ObjHandle as_map{t.index, ObjType::Map};
    const ObjHandle unknown{1000, ObjType::Map};
    EXPECT_EQ(doc.get_ref(as_map, "k").kind, ValueRef::Kind::None);
    EXPECT_EQ(doc.get_ref(unknown, "k").kind, ValueRef::Kind::None);
    // The root is a map, so reading it by list index gives nothing, and so does reading it as
    // text.
    EXPECT_EQ(doc.get_ref(Document::root_handle(), std::size_t{0}).kind, ValueRef::Kind::None);
    EXPECT_EQ(doc.text_view(Document::root_handle()), "");
    EXPECT_EQ(doc.length(unknown), 0u);
    EXPECT_EQ(doc.id_of(unknown), std::nullopt);
    EXPECT_EQ(doc.handle(ObjId{OpId{99, {0xaa}}}), std::nullopt);
    // Starts non-empty to show that list_refs clears its output even when the handle does not fit.
    std::vector<ValueRef> elements{ValueRef{}};
    doc.list_refs(as_map, elements);
    EXPECT_TRUE(elements.empty());
}

}  // namespace
}  // namespace automerge_doc
