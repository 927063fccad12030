// Texts typed in one go are kept packed; edits inside them (another actor's insert, a delete, a
// later value on a list element) take single elements out. Whatever is packed or not, reads,
// history, saves and loads give what they gave for the same edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "automerge_doc/tests/test_support.h"

namespace automerge_doc {
namespace {

const ObjId kRoot = ObjId::root();

ObjId child(const Document& doc, std::string_view key) {
    return std::get<ObjRef>(**doc.get(kRoot, key)).id;
}

std::vector<std::string> list_values(const Document& doc, const ObjId& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < doc.length(list); ++i)
        out.push_back(testing::dump_scalar(std::get<Scalar>(**doc.get(list, i))));
    return out;
}

// Everything the document shows and stores, for comparing two documents: the view, each list
// element's values with their ids, the text's characters one by one, the heads and the save.
struct Seen {
    std::string view;
    std::vector<std::string> elements;
    std::vector<ChangeHash> heads;
    Bytes saved;
    bool operator==(const Seen&) const = default;
};
Seen seen(Document& doc) {
    Seen s;
    s.view = testing::dump(doc);
    for (const char* name : {"text", "list"}) {
        const ObjId obj = child(doc, name);
        for (std::size_t i = 0; i < doc.length(obj); ++i) {
            const auto all = doc.get_all(obj, i);
            for (const ValueWithId& v : *all) {
                const auto* scalar = std::get_if<Scalar>(&v.value);
                s.elements.push_back(std::string(name) + ":" + std::to_string(v.id.counter) + "@" +
                                     testing::hex(v.id.actor) + "=" +
                                     (scalar ? testing::dump_scalar(*scalar) : "obj"));
            }
        }
    }
    s.heads = doc.heads();
    s.saved = doc.save();
    return s;
}

// A change of `actor` on top of `doc`'s heads, its ops numbered after every op the document has.
Change change_of(Document& doc, Bytes actor, std::uint64_t seq, std::vector<ChangeOp> ops) {
    Change c;
    c.actor = std::move(actor);
    c.seq = seq;
    c.deps = doc.heads();
    c.time = 7;
    for (const Change& k : doc.changes()) c.start_op = std::max(c.start_op, k.start_op + k.ops.size());
    c.ops = std::move(ops);
    return c;
}

const Bytes kListActor{0x05};

// The list's element `k` (its ops come right after the one that made the list).
OpId list_element(const Document& doc, std::size_t k) {
    return OpId{child(doc, "list").id->counter + 1 + k, kListActor};
}

// A document with a text typed by one splice and a list of one-character strings received as
// one insert after another: runs that pack.
Document typed(Bytes actor) {
    Document doc = testing::make_doc(std::move(actor));
    const ObjId text = *doc.put_object(kRoot, "text", ObjType::Text);
    EXPECT_TRUE(doc.splice_text(text, 0, 0, "hello w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x99\x82 and more"));
    doc.commit();
    std::vector<ChangeOp> ops;
    ChangeOp make;
    make.key = std::string("list");
    make.action = Action::MakeList;
    ops.push_back(make);
    Change c = change_of(doc, kListActor, 1, {});
    const ObjId list{OpId{c.start_op, kListActor}};
    for (std::uint64_t k = 0; k < 6; ++k) {
        ChangeOp op;
        op.obj = list;
        op.key = ElemKey{k == 0 ? std::nullopt : std::optional<OpId>(OpId{c.start_op + k, kListActor})};
        op.insert = true;
        op.value = std::string(1, static_cast<char>('a' + k));
        ops.push_back(op);
    }
    c.ops = std::move(ops);
    EXPECT_TRUE(doc.apply_changes({c}));
    return doc;
}

// A later value for the list's element `k`, received from another actor.
ChangeOp list_put(const Document& doc, std::size_t k, Scalar value) {
    ChangeOp op;
    op.obj = child(doc, "list");
    op.key = ElemKey{list_element(doc, k)};
    op.value = std::move(value);
    op.pred = {list_element(doc, k)};
    return op;
}

// Edits inside runs, each beside what the text and list then read; after each, a copy loaded
// from the save, and one made from the changes alone, show and save the same.
TEST(TextRuns, EditsInsideRunsReadSaveAndReplayAsTheyShow) {
    struct Case {
        const char* name;
        void (*edit)(Document& doc, Document& other);
        std::string text;
        std::vector<std::string> list;
    };
    const std::vector<Case> cases = {
        {"another actor inserts in the middle of a run",
         [](Document& doc, Document& other) {
             ASSERT_TRUE(other.splice_text(child(other, "text"), 3, 0, "XY"));
             other.commit();
             ASSERT_TRUE(doc.apply_changes(other.changes()));
         },
         "helXYlo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x99\x82 and more",
         {"'a'", "'b'", "'c'", "'d'", "'e'", "'f'"}},
        {"deletes inside a run, one and a range",
         [](Document& doc, Document&) {
             ASSERT_TRUE(doc.splice_text(child(doc, "text"), 1, 1, ""));
             ASSERT_TRUE(doc.splice_text(child(doc, "text"), 6, 4, ""));
             ASSERT_TRUE(doc.delete_index(child(doc, "list"), 2));
             doc.commit();
         },
         "hllo w \xe2\x9c\x93 \xf0\x9f\x99\x82 and more",
         {"'a'", "'b'", "'d'", "'e'", "'f'"}},
        {"a list element inside a run gets a later value",
         [](Document& doc, Document&) {
             ASSERT_TRUE(doc.apply_changes({change_of(
                 doc, {0x06}, 1,
                 {list_put(doc, 3, std::string("long value past eight bytes")),
                  list_put(doc, 4, std::int64_t{5})})}));
             // Then one of them again, and the element before it deleted.
             ChangeOp del = list_put(doc, 2, Null{});
             del.action = Action::Del;
             ASSERT_TRUE(doc.apply_changes({change_of(doc, {0x06}, 2, {list_put(doc, 4, std::string("x")), del})}));
         },
         "hello w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x99\x82 and more",
         {"'a'", "'b'", "'long value past eight bytes'", "'x'", "'f'"}},
        {"both actors insert at the same place inside a run",
         [](Document& doc, Document& other) {
             ASSERT_TRUE(other.splice_text(child(other, "text"), 9, 0, "[o]"));
             other.commit();
             ASSERT_TRUE(doc.splice_text(child(doc, "text"), 9, 0, "[d]"));
             doc.commit();
             ASSERT_TRUE(doc.apply_changes(other.changes()));
         },
         // The greater actor's insert comes first.
         "hello w\xc3\xb6r[o][d]ld \xe2\x9c\x93 \xf0\x9f\x99\x82 and more",
         {"'a'", "'b'", "'c'", "'d'", "'e'", "'f'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = typed({0x01});
        Document other = testing::make_doc({0x02});
        ASSERT_TRUE(other.apply_changes(doc.changes()));
        c.edit(doc, other);
        EXPECT_EQ(*doc.text(child(doc, "text")), c.text);
        EXPECT_EQ(list_values(doc, child(doc, "list")), c.list);
        const Seen before = seen(doc);

        auto loaded = Document::load(before.saved);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_TRUE(seen(*loaded) == before);
        // The history the loaded copy rebuilds from its store is the one the edits made.
        EXPECT_EQ(loaded->changes().size(), doc.changes().size());
        Document replayed = testing::make_doc({0x03});
        ASSERT_TRUE(replayed.apply_changes(loaded->changes()));
        EXPECT_TRUE(seen(replayed) == before);
        // More typing after the edits, in the loaded copy, reads back the same way again.
        ASSERT_TRUE(loaded->splice_text(child(*loaded, "text"), 2, 1, "\xc3\xa9\xc3\xa9"));
        loaded->commit();
        auto again = Document::load(loaded->save());
        ASSERT_TRUE(again);
        EXPECT_TRUE(seen(*again) == seen(*loaded));
    }
}

// Lists and texts without elements share one empty body: the first element, typed, inserted,
// received or loaded, gives the object a body of its own, and the others stay empty.
TEST(TextRuns, EmptyObjectsStayEmptyWhenOthersGetElements) {
    Document doc = testing::make_doc({0x01});
    const char* names[] = {"t1", "t2", "t3", "l1", "l2", "l3"};
    for (const char* name : names)
        ASSERT_TRUE(doc.put_object(kRoot, name, name[0] == 't' ? ObjType::Text : ObjType::List));
    doc.commit();
    Document other = testing::make_doc({0x02});
    ASSERT_TRUE(other.apply_changes(doc.changes()));
    ASSERT_TRUE(other.insert_object(child(other, "l1"), 0, ObjType::Map));
    other.commit();

    for (const char* name : names) {
        EXPECT_EQ(doc.length(child(doc, name)), 0u) << name;
        EXPECT_FALSE(*doc.get(child(doc, name), 0)) << name;
    }
    EXPECT_EQ(*doc.text(child(doc, "t1")), "");
    ASSERT_TRUE(doc.splice_text(child(doc, "t1"), 0, 0, "abc"));
    ASSERT_TRUE(doc.insert_object(child(doc, "l2"), 0, ObjType::Text));
    ASSERT_TRUE(doc.apply_changes(other.changes()));
    doc.commit();
    const auto expect = [](Document& d, const char* with_elements) {
        EXPECT_EQ(testing::dump(d), "{l1:[{}],l2:[\"\"],l3:[],t1:\"abc\",t2:\"\",t3:\"\"}") << with_elements;
    };
    expect(doc, "edited");
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded);
    expect(*loaded, "loaded");
    ASSERT_TRUE(loaded->splice_text(child(*loaded, "t3"), 0, 0, "xy"));
    EXPECT_EQ(*loaded->text(child(*loaded, "t3")), "xy");
    EXPECT_EQ(*loaded->text(child(*loaded, "t2")), "");
    EXPECT_EQ(loaded->length(child(*loaded, "l3")), 0u);
}

}  // namespace
}  // namespace automerge_doc
