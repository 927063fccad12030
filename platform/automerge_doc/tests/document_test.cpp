/*
 * Exercises the public Document API with a fixed actor, so op ids and change fields can be
 * asserted exactly. The tests cover scalars and object kinds in maps, key order, overwrite and
 * delete, list and text edits counted in code points, calls that must be refused without queuing
 * ops, what a commit records, which calls move the heads, and the actor defaults. Edits queue ops
 * until commit() or heads() turns them into one change. Several tests compare heads, or count
 * changes, to learn whether a call queued anything.
 */
#include "automerge_doc/document.h"

#include <gtest/gtest.h>

#include <functional>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/tests/test_support.h"

namespace automerge_doc {
namespace {

using testing::child;
using testing::dump;
using testing::make_doc;

// A fixed two-byte actor, so op ids such as 2@aaaa can be written in the expectations.
const Bytes kActorA{0xaa, 0xaa};

TEST(Document, MapHoldsEveryScalarKind) {
    Document doc = make_doc(kActorA);
    const ObjId root = ObjId::root();
    // One case for each Scalar alternative. The int and uint go beyond 32 bits, and the string is
    // not ASCII.
    const std::vector<std::pair<std::string, Scalar>> cases = {
        {"null", Null{}},
        {"bool", true},
        {"int", std::int64_t{-9'000'000'000}},
        {"uint", Uint{18'000'000'000'000'000'000ull}},
        {"f64", 2.5},
        {"str", std::string("héllo")},
        {"bytes", ByteString{{0, 1, 255}}},
        {"counter", Counter{10}},
        {"ts", Timestamp{1'700'000'000'000}},
    };
    for (const auto& [key, value] : cases) ASSERT_TRUE(doc.put(root, key, value)) << key;
    for (const auto& [key, value] : cases) {
        // get returns a result holding an optional: the outer value says the call was accepted,
        // the inner one says a value is there.
        auto got = doc.get(root, key);
        ASSERT_TRUE(got && *got) << key;
        EXPECT_EQ(std::get<Scalar>(**got), value) << key;
    }
    // A map's length is its number of live keys, nine here.
    EXPECT_EQ(doc.length(root), cases.size());
    // A missing key is an accepted call with an empty optional, not an error.
    auto missing = doc.get(root, "nope");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST(Document, KeysAscendByUtf8Bytes) {
    Document doc = make_doc(kActorA);
    const ObjId root = ObjId::root();
    // In UTF-16 order U+FF5E would sort after the astral character; in byte order it is before.
    for (const char* key : {"\xF0\x9F\x98\x80", "b", "\xEF\xBD\x9E", "Z", "\xC3\xA9", "a", "aa"}) {
        ASSERT_TRUE(doc.put(root, key, true));
    }
    ASSERT_TRUE(doc.delete_key(root, "b"));
    // Order by first byte: 'Z' 0x5A, 'a' 0x61 (with "a" before "aa" as its prefix), then 0xC3,
    // 0xEF, 0xF0.
    EXPECT_EQ(doc.keys(root), (std::vector<std::string>{"Z", "a", "aa", "\xC3\xA9", "\xEF\xBD\x9E",
                                                         "\xF0\x9F\x98\x80"}));
    EXPECT_EQ(doc.length(root), 6u);
}

TEST(Document, OverwriteDeleteAndRecreateAKey) {
    Document doc = make_doc(kActorA);
    const ObjId root = ObjId::root();
    ASSERT_TRUE(doc.put(root, "k", std::string("one")));
    ASSERT_TRUE(doc.put(root, "k", std::string("two")));
    // After the same actor overwrites the key, get_all holds only one value: the second put, op 2,
    // which superseded op 1.
    auto all = doc.get_all(root, "k");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(std::get<Scalar>((*all)[0].value), Scalar(std::string("two")));
    EXPECT_EQ((*all)[0].id, (OpId{2, kActorA}));

    ASSERT_TRUE(doc.delete_key(root, "k"));
    // After the delete the key reads as absent and leaves keys() and length().
    EXPECT_FALSE(*doc.get(root, "k"));
    EXPECT_TRUE(doc.keys(root).empty());
    EXPECT_EQ(doc.length(root), 0u);

    ASSERT_TRUE(doc.put(root, "k", std::int64_t{3}));
    EXPECT_EQ(std::get<Scalar>(**doc.get(root, "k")), Scalar(std::int64_t{3}));
    // A replaced container takes its new kind: a list over a map.
    ASSERT_TRUE(doc.put_object(root, "k", ObjType::Map));
    ASSERT_TRUE(doc.put_object(root, "k", ObjType::List));
    EXPECT_EQ(dump(doc), "{k:[]}");
}

TEST(Document, ObjectKindsAndTables) {
    Document doc = make_doc(kActorA);
    const ObjId root = ObjId::root();
    const ObjId map = *doc.put_object(root, "m", ObjType::Map);
    const ObjId table = *doc.put_object(root, "t", ObjType::Table);
    const ObjId list = *doc.put_object(root, "l", ObjType::List);
    const ObjId text = *doc.put_object(root, "x", ObjType::Text);

    struct Case {
        std::string key;
        ObjId id;
        ObjType type;
    };
    for (const Case& c : {Case{"m", map, ObjType::Map}, Case{"t", table, ObjType::Table},
                          Case{"l", list, ObjType::List}, Case{"x", text, ObjType::Text}}) {
        // get on a child key returns an ObjRef carrying the kind and the same id that put_object
        // returned.
        const ObjRef ref = std::get<ObjRef>(**doc.get(root, c.key));
        EXPECT_EQ(ref.type, c.type) << c.key;
        EXPECT_EQ(ref.id, c.id) << c.key;
        EXPECT_EQ(doc.object_type(c.id), c.type) << c.key;
    }
    // A table has string keys like a map, but reports itself as a table.
    ASSERT_TRUE(doc.put(table, "row", std::string("v")));
    // dump prefixes a table with T; otherwise it prints like a map.
    EXPECT_EQ(dump(doc, table), "T{row:'v'}");
    // An id that was never created has no type, not an error.
    EXPECT_EQ(doc.object_type(ObjId{OpId{99, kActorA}}), std::nullopt);
}

TEST(Document, WrongObjectsAndIndicesAreErrors) {
    Document doc = make_doc(kActorA);
    const ObjId root = ObjId::root();
    const ObjId list = *doc.put_object(root, "l", ObjType::List);
    const ObjId text = *doc.put_object(root, "x", ObjType::Text);
    // An object id under another actor that this document never issued.
    const ObjId unknown{OpId{42, Bytes{0x01}}};
    ASSERT_TRUE(doc.insert_object(list, 0, ObjType::Map));
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "ab"));
    // Commits, then records the heads and the dump, so the checks below can show the refused calls
    // changed nothing.
    doc.commit();
    const auto heads = doc.heads();
    const std::string before = dump(doc);

    const std::vector<std::pair<std::string, std::function<bool()>>> refused = {
        {"get map key of a list", [&] { return !doc.get(list, "k"); }},
        {"get index of a map", [&] { return !doc.get(root, std::size_t{0}); }},
        {"get on unknown object", [&] { return !doc.get(unknown, "k"); }},
        {"text of a list", [&] { return !doc.text(list); }},
        {"text of unknown", [&] { return !doc.text(unknown); }},
        {"put into a list", [&] { return !doc.put(list, "k", true); }},
        {"put into unknown", [&] { return !doc.put(unknown, "k", true); }},
        {"put empty key", [&] { return !doc.put(root, "", true); }},
        {"put bad UTF-8 key", [&] { return !doc.put(root, "\xC3", true); }},
        {"put bad UTF-8 string", [&] { return !doc.put(root, "k", std::string("a\xFF")); }},
        {"put surrogate", [&] { return !doc.put(root, "k", std::string("\xED\xA0\x80")); }},
        {"put overlong", [&] { return !doc.put(root, "k", std::string("\xC0\xAF")); }},
        {"put unknown kind", [&] { return !doc.put(root, "k", UnknownScalar{20, {1}}); }},
        {"insert past end", [&] { return !doc.insert_object(list, 2, ObjType::Map); }},
        {"insert into a text", [&] { return !doc.insert_object(text, 0, ObjType::Map); }},
        {"insert into a map", [&] { return !doc.insert_object(root, 0, ObjType::Map); }},
        {"delete index past end", [&] { return !doc.delete_index(list, 1); }},
        {"delete index of a map", [&] { return !doc.delete_index(root, 0); }},
        {"delete key of a list", [&] { return !doc.delete_key(list, "k"); }},
        {"splice past end", [&] { return !doc.splice_text(text, 3, 0, "x"); }},
        {"splice deletes past end", [&] { return !doc.splice_text(text, 1, 2, ""); }},
        {"splice bad UTF-8", [&] { return !doc.splice_text(text, 0, 0, "ok\xE2\x82"); }},
        {"splice into a list", [&] { return !doc.splice_text(list, 0, 0, "x"); }},
    };
    // Each lambda returns true when its call was refused.
    for (const auto& [name, call] : refused) EXPECT_TRUE(call()) << name;
    // Nothing refused left an op behind.
    EXPECT_EQ(doc.commit(), std::nullopt);
    EXPECT_EQ(doc.heads(), heads);
    EXPECT_EQ(dump(doc), before);

    // Reads past the end are "nothing there", as for a missing key.
    auto past = doc.get(list, 5);
    // An index past the end is an accepted read that finds nothing. keys() of a list is empty, and
    // the length of an unknown object is 0 rather than an error.
    ASSERT_TRUE(past);
    EXPECT_FALSE(*past);
    EXPECT_TRUE(doc.keys(list).empty());
    EXPECT_EQ(doc.length(unknown), 0u);
}

TEST(Document, ListInsertAndDelete) {
    Document doc = make_doc(kActorA);
    const ObjId list = *doc.put_object(ObjId::root(), "l", ObjType::List);
    // Inserts a map at the index and names it, so dump shows the list order.
    const auto insert_named = [&](std::size_t index, const std::string& name) {
        const ObjId m = *doc.insert_object(list, index, ObjType::Map);
        ASSERT_TRUE(doc.put(m, "n", name));
    };
    // Trace: [b], then [a,b], then [a,b,d], then [a,b,c,d].
    insert_named(0, "b");
    insert_named(0, "a");
    insert_named(2, "d");
    insert_named(2, "c");
    EXPECT_EQ(dump(doc, list), "[{n:'a'},{n:'b'},{n:'c'},{n:'d'}]");
    // Deleting index 1 removes b, giving [a,c,d]; then index 2 removes d, giving [a,c].
    ASSERT_TRUE(doc.delete_index(list, 1));
    ASSERT_TRUE(doc.delete_index(list, 2));
    EXPECT_EQ(dump(doc, list), "[{n:'a'},{n:'c'}]");
    EXPECT_EQ(doc.length(list), 2u);
    // Inserting next to tombstones keeps the visible order.
    insert_named(1, "x");
    insert_named(3, "z");
    EXPECT_EQ(dump(doc, list), "[{n:'a'},{n:'x'},{n:'c'},{n:'z'}]");
}

TEST(Document, TextCountsCodePoints) {
    Document doc = make_doc(kActorA);
    const ObjId text = *doc.put_object(ObjId::root(), "t", ObjType::Text);
    // e + combining acute, man ZWJ woman ZWJ girl, x: eight code points.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string s = "e\xCC\x81" + family + "x";
    ASSERT_TRUE(doc.splice_text(text, 0, 0, s));
    EXPECT_EQ(doc.length(text), 8u);
    EXPECT_EQ(*doc.text(text), s);
    // Index 2 falls after e and the accent, so it is the man, returned as his own four-byte
    // string.
    EXPECT_EQ(std::get<Scalar>(**doc.get(text, 2)), Scalar(std::string("\xF0\x9F\x91\xA8")));

    struct Case {
        std::size_t pos, del;
        std::string insert, expect;
    };
    // Trace: append at 8; replace the first two code points with é, leaving é + family + x + !;
    // delete the family's five; insert the thumb at 1; delete all four; then an empty no-op.
    const std::vector<Case> cases = {
        {8, 0, "!", s + "!"},                                      // append
        {0, 2, "\xC3\xA9", "\xC3\xA9" + family + "x!"},            // e + accent -> é
        {1, 5, "", "\xC3\xA9x!"},                                  // the whole family
        {1, 0, "\xF0\x9F\x91\x8D", "\xC3\xA9\xF0\x9F\x91\x8Dx!"},  // thumbs up
        {0, 4, "", ""},                                            // everything
        {0, 0, "", ""},                                            // nothing
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(doc.splice_text(text, c.pos, c.del, c.insert)) << c.expect;
        EXPECT_EQ(*doc.text(text), c.expect);
    }
    EXPECT_EQ(doc.length(text), 0u);
}

TEST(Document, CommitRecordsTheChange) {
    std::int64_t now = 100;
    Options options;
    options.actor = kActorA;
    // The clock lambda holds now by reference, so setting now before a commit sets that change's
    // time.
    options.clock_seconds = [&now] { return now; };
    Document doc = Document::create(std::move(options));
    const ObjId root = ObjId::root();

    ASSERT_TRUE(doc.put(root, "a", std::int64_t{1}));
    const ObjId text = *doc.put_object(root, "t", ObjType::Text);
    const auto first = doc.commit();
    ASSERT_TRUE(first);

    now = 200;
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "hé"));
    ASSERT_TRUE(doc.put(root, "a", std::int64_t{2}));
    const auto second = doc.commit("edit");
    ASSERT_TRUE(second);

    const auto& changes = doc.changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].deps, std::vector<ChangeHash>{});
    EXPECT_EQ(changes[0].seq, 1u);
    // The first change holds ops 1 (put a) and 2 (make the text), so the second change starts at
    // op 3.
    EXPECT_EQ(changes[0].start_op, 1u);
    EXPECT_EQ(changes[0].time, 100);
    EXPECT_EQ(changes[0].message, std::nullopt);
    EXPECT_EQ(changes[0].actor, kActorA);

    const Change& c = changes[1];
    EXPECT_EQ(c.deps, std::vector<ChangeHash>{*first});
    EXPECT_EQ(c.seq, 2u);
    EXPECT_EQ(c.start_op, 3u);
    EXPECT_EQ(c.time, 200);
    EXPECT_EQ(c.message, "edit");
    // Three ops: h inserted, é inserted, and the overwrite of a.
    ASSERT_EQ(c.ops.size(), 3u);
    // "h" after the head, "é" after "h" (element 3@aaaa), then the overwrite of "a" (op 1).
    EXPECT_EQ(c.ops[0].obj, text);
    EXPECT_TRUE(c.ops[0].insert);
    EXPECT_EQ(c.ops[0].key, OpKey(ElemKey{}));
    EXPECT_EQ(c.ops[0].value, Scalar(std::string("h")));
    // h took op 3, so é is keyed after element 3@aaaa.
    EXPECT_EQ(c.ops[1].key, OpKey(ElemKey{OpId{3, kActorA}}));
    EXPECT_EQ(c.ops[1].value, Scalar(std::string("é")));
    EXPECT_EQ(c.ops[2].key, OpKey(std::string("a")));
    // The overwrite names the first put of a, op 1, as its predecessor.
    EXPECT_EQ(c.ops[2].pred, (std::vector<OpId>{OpId{1, kActorA}}));

    // Hashing the stored change gives the hash that commit returned, and that hash is the only
    // head.
    EXPECT_EQ(change_hash(c), *second);
    EXPECT_EQ(doc.heads(), std::vector<ChangeHash>{*second});
    // An empty message is no message.
    ASSERT_TRUE(doc.put(root, "b", true));
    doc.commit("");
    EXPECT_EQ(doc.changes().back().message, std::nullopt);
}

TEST(Document, DeletesTakeTheVisibleOpsAsPredecessors) {
    Document doc = make_doc(kActorA);
    const ObjId root = ObjId::root();
    const ObjId text = *doc.put_object(root, "t", ObjType::Text);  // op 1
    ASSERT_TRUE(doc.splice_text(text, 0, 0, "abc"));                // ops 2, 3, 4
    ASSERT_TRUE(doc.splice_text(text, 1, 1, "XY"));                 // del 5, inserts 6, 7
    EXPECT_EQ(*doc.text(text), "aXYc");
    doc.commit();
    // Seven ops in one change: the text (1), a, b and c (2 to 4), the delete of b (5), then X (6)
    // and Y (7).
    const auto ops = doc.changes().back().ops;
    ASSERT_EQ(ops.size(), 7u);
    EXPECT_EQ(ops[4].action, Action::Del);
    EXPECT_EQ(ops[4].key, OpKey(ElemKey{OpId{3, kActorA}}));
    // The delete targets b's element (3@aaaa) and names that element's visible op, op 3, as its
    // predecessor.
    EXPECT_EQ(ops[4].pred, (std::vector<OpId>{OpId{3, kActorA}}));
    EXPECT_EQ(ops[5].key, OpKey(ElemKey{OpId{2, kActorA}}));  // after "a"
    EXPECT_EQ(ops[6].key, OpKey(ElemKey{OpId{6, kActorA}}));  // after "X"
}

// Whether each writer call moves the heads. Every row starts from the same committed document.
TEST(Document, HeadsRules) {
    // name labels failures, call is the action under test, and moves says whether it must add a
    // change and move the heads.
    struct Row {
        const char* name;
        std::function<void(Document&)> call;
        bool moves;
    };
    const ObjId root = ObjId::root();
    const std::vector<Row> rows = {
        {"equal put", [&](Document& d) { (void)d.put(root, "s", std::string("v")); }, true},
        {"equal bool put", [&](Document& d) { (void)d.put(root, "b", true); }, true},
        {"commit with nothing pending", [&](Document& d) { EXPECT_EQ(d.commit(), std::nullopt); }, false},
        {"delete a missing key", [&](Document& d) { EXPECT_TRUE(d.delete_key(root, "missing")); }, false},
        {"delete an existing key", [&](Document& d) { EXPECT_TRUE(d.delete_key(root, "s")); }, true},
        {"delete a deleted key",
         [&](Document& d) {
             (void)d.delete_key(root, "gone");
         },
         false},
        {"ensure an existing map",
         [&](Document& d) {
             // get first, create only when missing or of another kind
             auto v = d.get(root, "m");
             const bool have = v && *v && std::holds_alternative<ObjRef>(**v) &&
                               std::get<ObjRef>(**v).type == ObjType::Map;
             if (!have) (void)d.put_object(root, "m", ObjType::Map);
         },
         false},
        {"reads",
         [&](Document& d) {
             (void)d.keys(root);
             (void)d.length(root);
             (void)d.get(root, "s");
             (void)d.get_all(root, "s");
             (void)d.text(child(d, root, "t"));
             (void)d.object_type(root);
         },
         false},
        {"empty splice", [&](Document& d) { (void)d.splice_text(child(d, root, "t"), 1, 0, ""); }, false},
        {"splice", [&](Document& d) { (void)d.splice_text(child(d, root, "t"), 1, 0, "x"); }, true},
        {"refused write", [&](Document& d) { (void)d.put(root, "", true); }, false},
        {"new container", [&](Document& d) { (void)d.put_object(root, "n", ObjType::List); }, true},
    };
    for (const Row& row : rows) {
        // A fresh document for each row, built the same way, so rows cannot affect each other.
        Document doc = make_doc(kActorA);
        ASSERT_TRUE(doc.put(root, "s", std::string("v")));
        ASSERT_TRUE(doc.put(root, "b", true));
        ASSERT_TRUE(doc.put(root, "gone", true));
        ASSERT_TRUE(doc.delete_key(root, "gone"));
        ASSERT_TRUE(doc.put_object(root, "m", ObjType::Map));
        ASSERT_TRUE(doc.splice_text(*doc.put_object(root, "t", ObjType::Text), 0, 0, "ab"));
        // heads() commits the setup, so before is a committed state and the change count is taken
        // after it.
        const auto before = doc.heads();
        const auto changes = doc.changes().size();
        row.call(doc);
        const auto after = doc.heads();  // commits whatever the call left pending
        EXPECT_EQ(after != before, row.moves) << row.name;
        // A call that moves the heads adds exactly one change; any other call adds none.
        EXPECT_EQ(doc.changes().size(), changes + (row.moves ? 1 : 0)) << row.name;
    }
}

TEST(Document, HeadsCommitsPendingOpsAndStartsEmpty) {
    Document doc = make_doc(kActorA);
    // A new document has neither heads nor changes.
    EXPECT_TRUE(doc.heads().empty());
    EXPECT_TRUE(doc.changes().empty());
    ASSERT_TRUE(doc.put(ObjId::root(), "k", true));
    // heads() alone commits the pending put into one change. A second call finds nothing pending
    // and adds none.
    const auto heads = doc.heads();
    ASSERT_EQ(heads.size(), 1u);
    ASSERT_EQ(doc.changes().size(), 1u);
    EXPECT_EQ(heads[0], change_hash(doc.changes()[0]));
    EXPECT_EQ(doc.heads(), heads);
    EXPECT_EQ(doc.changes().size(), 1u);
}

TEST(Document, ActorIsFixedAndRandomByDefault) {
    Document a = Document::create();
    Document b = Document::create();
    // The default actor is 16 bytes, and two default documents get different actors.
    EXPECT_EQ(a.actor().size(), 16u);
    EXPECT_FALSE(std::equal(a.actor().begin(), a.actor().end(), b.actor().begin(), b.actor().end()));
    Document c = make_doc(kActorA);
    EXPECT_TRUE(std::equal(c.actor().begin(), c.actor().end(), kActorA.begin(), kActorA.end()));
    ASSERT_TRUE(a.put(ObjId::root(), "k", true));
    a.commit();
    // The actor recorded on a committed change is the document's actor.
    const Bytes author = a.changes()[0].actor;
    EXPECT_TRUE(std::equal(a.actor().begin(), a.actor().end(), author.begin(), author.end()));
}

}  // namespace
}  // namespace automerge_doc
