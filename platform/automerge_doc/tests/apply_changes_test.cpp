/*
 * Checks how Document::apply_changes merges received changes and when it refuses them. Each test
 * builds documents for two actors, kA and kB, with make_doc, edits and commits locally, then moves
 * changes with send or with hand-built Change values. It then compares dump output, heads,
 * queued_changes and the change list. A hand-built change must carry a consistent actor, seq,
 * start_op and deps, or it is refused or queued before it reaches the rule under test. In
 * RefusesChangesThatDoNotFit, each row edits one field of a base change that is first shown to
 * apply.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/document.h"
#include "automerge_doc/tests/test_support.h"

namespace automerge_doc {
namespace {

using testing::child;
using testing::dump;
using testing::make_doc;

// The first bytes differ (0xaa against 0xbb), so kB orders after kA. That makes kB the winner of
// every tie on equal op counters below.
const Bytes kA{0xaa, 0xaa};
const Bytes kB{0xbb, 0xbb, 0xbb};
const ObjId kRoot = ObjId::root();

// Sends every change of `from` to `to`.
void send(const Document& from, Document& to) {
    // The whole history is sent each time. Changes the receiver already holds are ignored, as
    // WaitsForMissingDepsAndIgnoresDuplicates shows. A failed ASSERT_TRUE here returns only from
    // send, not from the calling test.
    auto ok = to.apply_changes(from.changes());
    ASSERT_TRUE(ok) << ok.error().message;
}

// Leaves obj and action at their defaults. The tests use that as a put at the root: the counter
// test reads its value back with get(kRoot, "c").
ChangeOp set_op(std::string key, Scalar value, std::vector<OpId> pred = {}) {
    ChangeOp op;
    op.key = std::move(key);
    op.value = std::move(value);
    op.pred = std::move(pred);
    return op;
}

TEST(ApplyChanges, ConcurrentEditsMergeToTheSameDocument) {
    Document a = make_doc(kA);
    ASSERT_TRUE(a.put_object(kRoot, "items", ObjType::List));
    ASSERT_TRUE(a.put_object(kRoot, "text", ObjType::Text));
    ASSERT_TRUE(a.put(kRoot, "gone", true));
    a.commit();
    Document b = make_doc(kB);
    // b now holds a's single change, so both edits below start from the same heads and the same
    // next op counter.
    send(a, b);
    ASSERT_EQ(b.heads(), a.heads());

    // Same op counters on both sides: the tie goes to the greater actor (bbbbbb).
    const auto edit = [](Document& d, const std::string& who) {
        const ObjId items = child(d, kRoot, "items");
        const ObjId m = *d.insert_object(items, 0, ObjType::Map);
        ASSERT_TRUE(d.put(m, "who", who));
        ASSERT_TRUE(d.put(kRoot, "k", who));
        ASSERT_TRUE(d.splice_text(child(d, kRoot, "text"), 0, 0, who));
        d.commit();
    };
    // Both sides make the same ops at the same counters, so every conflict between them is settled
    // by actor alone.
    edit(a, "a");
    edit(b, "b");
    // b also deletes a key that a leaves alone.
    ASSERT_TRUE(b.delete_key(kRoot, "gone"));
    b.commit();

    // After the exchange both sides hold four changes: a's first change, a's edit, b's edit and
    // b's delete. a's edit and b's delete are the two heads.
    send(a, b);
    send(b, a);
    EXPECT_EQ(dump(a), dump(b));
    // Both maps were inserted at index 0 with equal counters, so b's, the greater actor's, comes
    // first. The text gives "ba" for the same reason, and "gone" stays deleted.
    EXPECT_EQ(dump(a), "{items:[{who:'b'},{who:'a'}],k:'b',text:\"ba\"}");
    const auto heads = a.heads();
    EXPECT_EQ(heads.size(), 2u);
    EXPECT_EQ(b.heads(), heads);
    EXPECT_EQ(a.changes().size(), 4u);

    // Both values of the conflicted key stay visible to get_all, ascending by op id.
    auto all = a.get_all(kRoot, "k");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id.actor, kA);
    EXPECT_EQ((*all)[1].id.actor, kB);
    EXPECT_EQ((*all)[0].id.counter, (*all)[1].id.counter);

    // The next local change builds on both heads and takes the next Lamport counter.
    ASSERT_TRUE(a.put(kRoot, "k", std::string("merged")));
    a.commit();
    const Change last = a.changes().back();
    EXPECT_EQ(last.deps, heads);
    EXPECT_EQ(last.seq, 3u);
    EXPECT_EQ(last.ops[0].pred.size(), 2u);
    send(a, b);
    EXPECT_EQ(dump(b), dump(a));
    // The merged put superseded both earlier values, so only one remains.
    EXPECT_EQ(b.get_all(kRoot, "k")->size(), 1u);
}

TEST(ApplyChanges, ConcurrentInsertsAtOnePlaceComeNewestFirst) {
    Document a = make_doc(kA);
    const ObjId text = *a.put_object(kRoot, "t", ObjType::Text);
    ASSERT_TRUE(a.splice_text(text, 0, 0, "xy"));
    a.commit();
    Document b = make_doc(kB);
    send(a, b);

    // a makes more ops first, so its insert after x has the greater counter and takes the place
    // next to x although its actor is smaller; b's "C" goes after b's own "B".
    ASSERT_TRUE(a.put(kRoot, "pad1", true));
    ASSERT_TRUE(a.put(kRoot, "pad2", true));
    ASSERT_TRUE(a.splice_text(text, 1, 0, "A"));
    a.commit();
    ASSERT_TRUE(b.splice_text(text, 1, 0, "B"));
    ASSERT_TRUE(b.splice_text(text, 2, 0, "C"));
    b.commit();
    send(a, b);
    send(b, a);
    EXPECT_EQ(*a.text(text), "xABCy");
    EXPECT_EQ(*b.text(text), "xABCy");
}

TEST(ApplyChanges, InsertAfterAConcurrentlyDeletedElement) {
    Document a = make_doc(kA);
    const ObjId text = *a.put_object(kRoot, "t", ObjType::Text);
    ASSERT_TRUE(a.splice_text(text, 0, 0, "abc"));
    a.commit();
    Document b = make_doc(kB);
    send(a, b);
    ASSERT_TRUE(a.splice_text(text, 1, 1, ""));  // delete "b"
    a.commit();
    // "X" is inserted after "b", which a deletes concurrently. The deleted element still anchors
    // "X", so "X" lands where "b" was.
    ASSERT_TRUE(b.splice_text(text, 2, 0, "X"));  // after "b"
    b.commit();
    send(a, b);
    send(b, a);
    EXPECT_EQ(*a.text(text), "aXc");
    EXPECT_EQ(*b.text(text), "aXc");
    // The length counts visible elements: a, X and c.
    EXPECT_EQ(a.length(text), 3u);
}

// A text shows each element's latest visible value; a value that is not a string shows as
// U+FFFC. Texts are read after a longer one and after a change, so nothing of an earlier build
// shows through.
TEST(ApplyChanges, TextShowsEachElementsLatestValue) {
    Document a = make_doc(kA);
    const ObjId text = *a.put_object(kRoot, "t", ObjType::Text);  // op 1
    ASSERT_TRUE(a.splice_text(text, 0, 0, "abcd"));               // ops 2..5
    std::string long_text;
    for (int i = 0; i < 3000; ++i) long_text += "\xE2\x82\xAC";
    const ObjId other = *a.put_object(kRoot, "u", ObjType::Text);
    ASSERT_TRUE(a.splice_text(other, 0, 0, long_text));
    a.commit();
    EXPECT_EQ(*a.text(other), long_text);
    EXPECT_EQ(*a.text(text), "abcd");

    Change c;
    c.actor = kB;
    c.seq = 1;
    // The first counter after a's last change, so every op of this change comes after all of a's
    // ops.
    c.start_op = a.changes().back().start_op + a.changes().back().ops.size();
    c.deps = a.heads();
    // Each update addresses an element by the id of its insert op and names that insert as its
    // only predecessor. So it replaces the element's value rather than inserting.
    const auto overwrite = [&](std::uint64_t elem, Scalar value) {
        ChangeOp op;
        op.obj = text;
        op.key = ElemKey{OpId{elem, kA}};
        op.value = std::move(value);
        op.pred = {OpId{elem, kA}};
        c.ops.push_back(std::move(op));
    };
    // Ops 3, 4 and 5 are the inserts of b, c and d. They become "B", the integer 7 (shown as
    // U+FFFC, bytes EF BF BC) and "é".
    overwrite(3, std::string("B"));
    overwrite(4, std::int64_t{7});
    overwrite(5, std::string("\xC3\xA9"));
    ASSERT_TRUE(a.apply_changes({c}));
    EXPECT_EQ(*a.text(text), "aB\xEF\xBF\xBC\xC3\xA9");
    // Still four elements: overwriting changes values, not the element count.
    EXPECT_EQ(a.length(text), 4u);
    // Removes "B" and the U+FFFC element, leaving "a" and "é".
    ASSERT_TRUE(a.splice_text(text, 1, 2, ""));
    EXPECT_EQ(*a.text(text), "a\xC3\xA9");
}

TEST(ApplyChanges, UpdateBeatsAConcurrentDelete) {
    Document a = make_doc(kA);
    const ObjId list = *a.put_object(kRoot, "l", ObjType::List);
    const ObjId m = *a.insert_object(list, 0, ObjType::Map);
    ASSERT_TRUE(a.put(m, "v", std::int64_t{1}));
    a.commit();
    Document b = make_doc(kB);
    send(a, b);
    ASSERT_TRUE(a.delete_key(m, "v"));
    // a deletes both the key and the whole list. b concurrently puts a new value at the key it
    // deleted.
    ASSERT_TRUE(a.delete_key(kRoot, "l"));
    a.commit();
    ASSERT_TRUE(b.put(m, "v", std::int64_t{2}));
    b.commit();
    send(a, b);
    send(b, a);
    // The key survives with b's value; the list was deleted as a whole.
    EXPECT_EQ(dump(a), "{}");
    // The map is read by its id although it is no longer reachable from the root. b's put has no
    // delete over it, so "v" survives.
    EXPECT_EQ(dump(a, m), "{v:2}");
    EXPECT_EQ(dump(b, m), "{v:2}");
}

TEST(ApplyChanges, CountersReadWithTheirIncrements) {
    Document a = make_doc(kA);
    Change c1;
    c1.actor = kB;
    c1.seq = 1;
    c1.start_op = 1;
    c1.ops.push_back(set_op("c", Counter{10}));
    // c2 must name c1 by its hash as a dependency, or c2 would wait in the queue.
    const ChangeHash h1 = change_hash(c1);
    Change c2;
    c2.actor = kB;
    c2.seq = 2;
    c2.start_op = 2;
    c2.deps = {h1};
    ChangeOp inc = set_op("c", std::int64_t{5}, {OpId{1, kB}});
    inc.action = Action::Inc;
    c2.ops.push_back(inc);
    // The same op pushed twice with a new value gives two increments, both on op 1@kB: 10 + 5 - 2
    // = 13.
    inc.value = std::int64_t{-2};
    c2.ops.push_back(inc);
    ASSERT_TRUE(a.apply_changes({c1, c2}));
    EXPECT_EQ(std::get<Scalar>(**a.get(kRoot, "c")), Scalar(Counter{13}));
    // Increments change the counter's value but do not count as values of the key.
    EXPECT_EQ(a.get_all(kRoot, "c")->size(), 1u);
    EXPECT_EQ(a.keys(kRoot), std::vector<std::string>{"c"});
    // A local put replaces the counter with its increments; later ops take counter 4.
    ASSERT_TRUE(a.put(kRoot, "c", std::int64_t{0}));
    a.commit();
    // b used counters 1 to 3, so the next local op takes 4. The put's only predecessor is the
    // counter op; the increments are not listed.
    EXPECT_EQ(a.changes().back().start_op, 4u);
    EXPECT_EQ(a.changes().back().ops[0].pred, (std::vector<OpId>{OpId{1, kB}}));
    EXPECT_EQ(dump(a), "{c:0}");
}

TEST(ApplyChanges, WaitsForMissingDepsAndIgnoresDuplicates) {
    Document a = make_doc(kA);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a.put(kRoot, "k" + std::to_string(i), std::int64_t{i}));
        a.commit();
    }
    std::vector<Change> all = a.changes();
    Document b = make_doc(kB);

    // all[2] depends on all[1], which b lacks. It is queued, and nothing shows: no keys and no
    // heads.
    ASSERT_TRUE(b.apply_changes({all[2]}));
    EXPECT_EQ(b.queued_changes(), 1u);
    EXPECT_EQ(dump(b), "{}");
    EXPECT_TRUE(b.heads().empty());

    // The order inside the call does not matter. Once all[0] and all[1] are in, the queued all[2]
    // applies too and the queue empties.
    ASSERT_TRUE(b.apply_changes({all[1], all[0]}));  // out of order
    EXPECT_EQ(b.queued_changes(), 0u);
    EXPECT_EQ(dump(b), "{k0:0,k1:1,k2:2}");
    EXPECT_EQ(b.heads(), a.heads());

    ASSERT_TRUE(b.apply_changes(all));
    // Repeats, even within one call, add nothing.
    ASSERT_TRUE(b.apply_changes({all[1], all[1]}));
    EXPECT_EQ(b.changes().size(), 3u);
    EXPECT_EQ(b.heads(), a.heads());
}

// A received change that does not fit the document is refused whole.
TEST(ApplyChanges, RefusesChangesThatDoNotFit) {
    Document a = make_doc(kA);
    const ObjId list = *a.put_object(kRoot, "l", ObjType::List);  // 1@aaaa
    const ObjId text = *a.put_object(kRoot, "t", ObjType::Text);  // 2@aaaa
    ASSERT_TRUE(a.splice_text(text, 0, 0, "x"));                  // 3@aaaa
    ASSERT_TRUE(a.put(kRoot, "s", std::string("v")));             // 4@aaaa
    a.commit();

    // Base: b's first change, one good op (a put) before the op under test.
    const auto base = [&] {
        Change c;
        c.actor = kB;
        c.seq = 1;
        // Op 5 is the first counter after a's four ops, so the base change fits exactly.
        c.start_op = 5;
        c.deps = a.heads();
        c.ops.push_back(set_op("first", true));
        ChangeOp op = set_op("k", true);
        c.ops.push_back(op);
        return c;
    };
    const OpId elem_x{3, kA};
    struct Row {
        const char* name;
        std::function<void(Change&)> edit;
    };
    const std::vector<Row> rows = {
        {"unknown object", [](Change& c) { c.ops[1].obj = ObjId{OpId{99, kA}}; }},
        {"object from an unknown actor", [](Change& c) { c.ops[1].obj = ObjId{OpId{1, Bytes{7}}}; }},
        {"map key on a list", [&](Change& c) { c.ops[1].obj = list; }},
        {"element key on a map", [](Change& c) { c.ops[1].key = ElemKey{}; c.ops[1].insert = true; }},
        {"unknown element",
         [&](Change& c) {
             c.ops[1].obj = text;
             // Op 4@kA is the put of "s".
             c.ops[1].key = ElemKey{OpId{4, kA}};  // an op, but not an element of the text
             c.ops[1].insert = true;
             c.ops[1].value = std::string("y");
         }},
        {"element of another object",
         [&](Change& c) {
             c.ops[1].obj = list;
             // elem_x is an element of the text, not of the list.
             c.ops[1].key = ElemKey{elem_x};
             c.ops[1].insert = true;
             c.ops[1].action = Action::MakeMap;
         }},
        {"update of the head",
         [&](Change& c) {
             c.ops[1].obj = text;
             c.ops[1].key = ElemKey{};
         }},
        {"insert with predecessors",
         [&](Change& c) {
             c.ops[1].obj = text;
             c.ops[1].key = ElemKey{elem_x};
             c.ops[1].insert = true;
             // An insert creates a new element, so a predecessor is not allowed here.
             c.ops[1].pred = {elem_x};
         }},
        {"delete by insert", [&](Change& c) {
             c.ops[1].obj = text;
             c.ops[1].key = ElemKey{elem_x};
             c.ops[1].insert = true;
             c.ops[1].action = Action::Del;
         }},
        {"unknown predecessor", [](Change& c) { c.ops[1].pred = {OpId{3, kA}}; }},
        {"predecessor on another key", [](Change& c) { c.ops[1].key = std::string("l"); c.ops[1].pred = {OpId{4, kA}}; }},
        {"repeated predecessor", [](Change& c) { c.ops[1].key = std::string("s"); c.ops[1].pred = {OpId{4, kA}, OpId{4, kA}}; }},
        {"predecessor from the future", [](Change& c) { c.ops[1].pred = {OpId{6, kB}}; c.ops[1].key = std::string("first"); }},
        {"delete without predecessors", [](Change& c) { c.ops[1].action = Action::Del; }},
        {"increment of a string",
         [](Change& c) {
             c.ops[1].key = std::string("s");
             c.ops[1].action = Action::Inc;
             c.ops[1].value = std::int64_t{1};
             // Key "s" holds a string from op 4@kA. An increment with the right predecessor is
             // still refused, because the value is not a counter.
             c.ops[1].pred = {OpId{4, kA}};
         }},
        {"increment by a string", [](Change& c) { c.ops[1].action = Action::Inc; c.ops[1].value = std::string("1"); }},
        {"mark", [](Change& c) { c.ops[1].action = Action::Mark; }},
        {"unknown action", [](Change& c) { c.ops[1].action = static_cast<Action>(9); }},
        {"mark fields", [](Change& c) { c.ops[1].mark_name = "bold"; }},
        {"string not UTF-8", [](Change& c) { c.ops[1].value = std::string("\xFF"); }},
        {"key not UTF-8", [](Change& c) { c.ops[1].key = std::string("\xC3"); }},
        {"seq gap", [](Change& c) { c.seq = 2; }},
        {"start op zero", [](Change& c) { c.start_op = 0; }},
        {"empty actor", [](Change& c) { c.actor.clear(); }},
        {"counters overflow", [](Change& c) { c.start_op = UINT64_MAX; }},
    };
    // The snapshot compared against after each row. Rows all run on the same `a`, so every refusal
    // must leave it exactly as it was.
    const std::string before = dump(a);
    const auto heads = a.heads();
    {
        // The base change is applied to a copy, so `a` stays untouched and each row's failure
        // comes from its own edit.
        Change good = base();
        Document copy = make_doc(kA);
        send(a, copy);
        ASSERT_TRUE(copy.apply_changes({good})) << "the base change must apply";
    }
    for (const Row& row : rows) {
        Change c = base();
        row.edit(c);
        auto result = a.apply_changes({c});
        EXPECT_FALSE(result) << row.name;
        EXPECT_EQ(dump(a), before) << row.name;  // not even the first op
        EXPECT_EQ(a.heads(), heads) << row.name;
        // A refused change is not queued for later either.
        EXPECT_EQ(a.queued_changes(), 0u) << row.name;
    }
}

TEST(ApplyChanges, RefusesAStartOpThatRepeatsTheActorsOps) {
    Document a = make_doc(kA);
    Document b = make_doc(kB);
    ASSERT_TRUE(b.put(kRoot, "x", true));
    b.commit();
    send(b, a);
    Change next;
    next.actor = kB;
    next.seq = 2;
    // The earlier change from b used counter 1. A new change must start past the ops b already
    // made, so 2 is accepted.
    next.start_op = 1;  // op 1@bbbbbb exists already
    next.deps = a.heads();
    next.ops.push_back(set_op("y", true));
    EXPECT_FALSE(a.apply_changes({next}));
    next.start_op = 2;
    EXPECT_TRUE(a.apply_changes({next}));
    EXPECT_EQ(dump(a), "{x:true,y:true}");
}

// A received change may take op counters up to the last one; local writes then have none left
// and are refused rather than wrapping around.
TEST(ApplyChanges, LocalWritesStopWhenOpCountersRunOut) {
    Document a = make_doc(kA);
    const ObjId text = *a.put_object(kRoot, "t", ObjType::Text);
    a.commit();
    Change last;
    last.actor = kB;
    last.seq = 1;
    // Its one op takes the last 64-bit counter, so no counter is left for any new local op.
    last.start_op = UINT64_MAX;
    last.deps = a.heads();
    last.ops.push_back(set_op("k", true));
    ASSERT_TRUE(a.apply_changes({last}));
    EXPECT_FALSE(a.put(kRoot, "x", true));
    EXPECT_FALSE(a.put_object(kRoot, "x", ObjType::Map));
    EXPECT_FALSE(a.delete_key(kRoot, "k"));
    EXPECT_FALSE(a.splice_text(text, 0, 0, "x"));
    // An empty splice makes no op, so it needs no counter and succeeds.
    EXPECT_TRUE(a.splice_text(text, 0, 0, ""));
    // No op was recorded, so commit produces no change.
    EXPECT_EQ(a.commit(), std::nullopt);
    EXPECT_EQ(dump(a), "{k:true,t:\"\"}");
}

TEST(ApplyChanges, ARefusedChangeStopsTheCallAndDropsItsRest) {
    Document a = make_doc(kA);
    ASSERT_TRUE(a.put(kRoot, "k", std::int64_t{1}));
    a.commit();
    ASSERT_TRUE(a.put(kRoot, "k", std::int64_t{2}));
    a.commit();
    std::vector<Change> all = a.changes();

    Change bad;
    bad.actor = kB;
    bad.seq = 1;
    bad.start_op = 1;
    // Predecessor 77@kA is unknown to b, so this change is refused.
    bad.ops.push_back(set_op("z", true, {OpId{77, kA}}));

    Document b = make_doc(kB);
    // all[0] applies before the refusal. all[1], after it, is dropped rather than queued, and
    // applies when it is sent again.
    auto result = b.apply_changes({all[0], bad, all[1]});
    ASSERT_FALSE(result);
    EXPECT_EQ(dump(b), "{k:1}");
    EXPECT_EQ(b.queued_changes(), 0u);
    send(a, b);
    EXPECT_EQ(dump(b), "{k:2}");
}

}  // namespace
}  // namespace automerge_doc
