// Change chunks against the reference library under Node (label "oracle"): the committed
// fixtures are what the pinned reference writes, and the reference reads the chunks this codec
// writes with the same content and hashes, re-encodes them to the same bytes, and loads them as
// a document.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/tests/support/change_view.h"
#include "automerge_doc/tests/support/oracle.h"

namespace automerge_doc {
namespace {

using testing::from_hex;
using testing::to_hex;
namespace fs = std::filesystem;

// Fails first, with the reason from check_oracle, when the reference cannot run under Node, so
// that the failures of the later tests have a stated cause.
TEST(Oracle, IsInstalled) {
    auto ok = testing::check_oracle();
    ASSERT_TRUE(ok) << ok.error().message;
}

// The reference script writes a fresh fixture set into a temporary directory, and that set must
// match the committed fixtures both in file names and in every byte.
TEST(Oracle, CommittedFixturesAreWhatTheReferenceWrites) {
    testing::TempDir tmp;
    // An empty path means the temporary directory was not made; stopping here keeps the script
    // from writing elsewhere.
    ASSERT_FALSE(tmp.path().empty());
    auto out = testing::run_oracle("gen-change-fixtures.mjs", {tmp.path().string()});
    ASSERT_TRUE(out) << out.error().message;
    const fs::path committed = AUTOMERGE_DOC_FIXTURES "/changes";
    std::set<std::string> generated_names, committed_names;
    for (const auto& e : fs::directory_iterator(tmp.path())) generated_names.insert(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(committed)) committed_names.insert(e.path().filename().string());
    // Equal name sets mean no fixture is missing and none is extra, so the loop below only has to
    // compare contents.
    EXPECT_EQ(generated_names, committed_names);
    for (const auto& name : generated_names) {
        // The failure message names the file and gives the command that rewrites the committed
        // directory.
        EXPECT_TRUE(testing::read_file(tmp.path() / name) == testing::read_file(committed / name))
            << name << " differs: regenerate with node tools/automerge-oracle/gen-change-fixtures.mjs " << committed;
    }
}

// ---------------------------------------------------------------- a history written here

const Bytes kA = from_hex("aa11aa11aa11aa11aa11aa11aa11aa11");
// A second actor with a different length from kA and a lower first byte; c4's preds list the kB op
// before the kA op with the same counter.
const Bytes kB = from_hex("0b0b");

OpId id(std::uint64_t counter, const Bytes& actor) { return OpId{counter, actor}; }

// Builds a map put: a nullopt obj is the root map as used throughout history(). The action stays
// at ChangeOp's default unless a caller overwrites it, and an empty pred overwrites nothing.
ChangeOp put(std::optional<OpId> obj, std::string key, Scalar value, std::vector<OpId> pred = {}) {
    ChangeOp op;
    op.obj = ObjId{std::move(obj)};
    op.key = std::move(key);
    op.value = std::move(value);
    op.pred = std::move(pred);
    return op;
}

// Reuses put, so make ops (and Del ops built with it) carry a Null value alongside the action.
ChangeOp make(std::optional<OpId> obj, std::string key, Action action) {
    ChangeOp op = put(std::move(obj), std::move(key), Null{});
    op.action = action;
    return op;
}

// A list or text insert: after names the element to insert behind, and nullopt puts the new
// element at the head.
ChangeOp insert(OpId list, std::optional<OpId> after, Scalar value) {
    ChangeOp op;
    op.obj = ObjId{std::move(list)};
    op.key = ElemKey{std::move(after)};
    op.insert = true;
    op.value = std::move(value);
    return op;
}

// Two actors, concurrent changes, a merge with two deps, every scalar kind, list and text
// inserts and deletes, an increment, an empty change.
std::vector<Change> history() {
    // Each op's counter is start_op plus its index in the change: in c1, "m" is op 1, "l" op 3 and
    // "t" op 6. The inserts are ops 4–5 and 7–9, the root puts are ops 10–15, and "k" is op 2.
    const OpId m = id(1, kA), l = id(3, kA), t = id(6, kA);
    Change c1;
    c1.actor = kA;
    c1.seq = 1;
    c1.start_op = 1;
    c1.time = 1000;
    c1.message = "first";
    // 9007199254740991 is the largest integer a JS number holds exactly. "é" and "😀" are two and
    // four UTF-8 bytes, and "😀" takes two UTF-16 units.
    c1.ops = {
        make(std::nullopt, "m", Action::MakeMap),
        put(m, "k", std::int64_t{-1}),
        make(std::nullopt, "l", Action::MakeList),
        insert(l, std::nullopt, Uint{9007199254740991}),
        insert(l, id(4, kA), 1.5),
        make(std::nullopt, "t", Action::MakeText),
        insert(t, std::nullopt, std::string("a")),
        insert(t, id(7, kA), std::string("é")),
        insert(t, id(8, kA), std::string("😀")),
        put(std::nullopt, "bytes", ByteString{{0x00, 0xff}}),
        put(std::nullopt, "null", Null{}),
        put(std::nullopt, "bool", true),
        put(std::nullopt, "ts", Timestamp{-1000}),
        put(std::nullopt, "ctr", Counter{5}),
        put(std::nullopt, "big", std::int64_t{-9007199254740991}),
    };

    // c2 builds on c1, and so does c3, so the two are concurrent. c1's fifteen ops end at 15,
    // which gives both of them start op 16.
    Change c2;
    c2.actor = kB;
    c2.seq = 1;
    c2.start_op = 16;
    c2.time = 1001;
    // change_hash is taken from c1's finished content, so c1 must not change after this.
    c2.deps = {change_hash(c1)};
    // Increments the counter put at op 14 by 3, so "ctr" reads 5 + 3 = 8.
    ChangeOp inc = put(std::nullopt, "ctr", std::int64_t{3}, {id(14, kA)});
    inc.action = Action::Inc;
    // The delete names its element in the key, so it is built by hand. Op 8 is "é", which leaves
    // the text "a😀".
    ChangeOp del;
    del.obj = ObjId{t};
    del.key = ElemKey{id(8, kA)};
    del.action = Action::Del;
    del.pred = {id(8, kA)};
    // Inserts false after op 5, the 1.5 element, which gives the list [uint, 1.5, false].
    c2.ops = {put(m, "k", std::string("from b"), {id(2, kA)}), inc, del, insert(l, id(5, kA), false)};

    Change c3;
    c3.actor = kA;
    c3.seq = 2;
    c3.start_op = 16;
    c3.time = 1002;
    c3.deps = {change_hash(c1)};
    // Deletes the root "null" key put at op 11; make leaves a Null value on the Del op.
    ChangeOp del_null = make(std::nullopt, "null", Action::Del);
    del_null.pred = {id(11, kA)};
    // Sets "k" again over op 2, concurrently with c2's "from b". Both of these writes are op 16
    // and differ only by actor.
    c3.ops = {put(m, "k", std::int64_t{7}, {id(2, kA)}), del_null};

    Change c4;
    c4.actor = kB;
    c4.seq = 2;
    // c2's four ops are 16–19 and c3's two are 16–17, so the highest op c4 can see is 19.
    c4.start_op = 20;
    c4.time = 1003;
    c4.deps = {change_hash(c2), change_hash(c3)};
    // Sorted so that the order of the deps does not depend on which of the two hashes happens to
    // be smaller.
    std::sort(c4.deps.begin(), c4.deps.end());
    c4.ops = {put(m, "k", Null{}, {id(16, kB), id(16, kA)}),  // a conflict resolved: preds of both actors
              insert(t, std::nullopt, std::string("Z")), put(std::nullopt, "e", std::string(""))};

    // c4's three ops are 20–22.
    Change c5;  // no ops: start op is max op + 1
    c5.actor = kA;
    c5.seq = 3;
    c5.start_op = 23;
    c5.time = 1004;
    // c5 depends on c4, which covers every earlier change, so c5's hash is the document's only
    // head.
    c5.deps = {change_hash(c4)};
    return {c1, c2, c3, c4, c5};
}

// One file holds every chunk back to back, for loading as a document, and each chunk also gets its
// own file for per-chunk decoding. by_hash maps each hex hash back to the change it came from.
TEST(Oracle, ReferenceReadsOurChangeChunksWithTheSameContentAndHashes) {
    testing::TempDir tmp;
    const auto changes = history();
    Bytes file;
    std::map<std::string, const Change*> by_hash;
    std::vector<std::string> chunk_files;
    // The pointers in by_hash stay valid because changes is not modified after this loop.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Bytes chunk = encode_change(changes[i]);
        file.insert(file.end(), chunk.begin(), chunk.end());
        by_hash[to_hex(change_hash(changes[i]))] = &changes[i];
        chunk_files.push_back((tmp.path() / ("change" + std::to_string(i))).string());
        testing::write_file(chunk_files.back(), chunk);
    }
    const fs::path history_file = tmp.path() / "history.automerge";
    testing::write_file(history_file, file);

    // Loaded as a document: the reference applies every change, keeps our hashes, and after
    // re-encoding each change from its own document form arrives at the same heads.
    auto lines = testing::run_oracle_json("am-changes.mjs", {history_file.string()});
    // The load prints one JSON line for the whole document.
    ASSERT_TRUE(lines) << lines.error().message;
    ASSERT_EQ(lines->size(), 1u);
    const auto& loaded = (*lines)[0];
    ASSERT_FALSE(loaded.contains("error")) << loaded.dump();
    const nlohmann::json heads = {to_hex(change_hash(changes.back()))};
    EXPECT_EQ(loaded["heads"], heads);
    EXPECT_EQ(loaded["reloaded_heads"], heads);
    // Every change must come back, and each one is matched to ours by hash rather than by
    // position.
    ASSERT_EQ(loaded["changes"].size(), changes.size());
    for (const auto& ref : loaded["changes"]) {
        const std::string hash = ref["hash"];
        ASSERT_TRUE(by_hash.count(hash)) << "the reference names a change we did not write: " << hash;
        const Change& ours = *by_hash[hash];
        // change_view has no "chunk" field, so the reference's re-encoded bytes are taken out here
        // and compared on their own against our encoding.
        nlohmann::json view = ref;
        view.erase("chunk");
        EXPECT_EQ(view, testing::change_view(ours, change_hash(ours)));
        EXPECT_EQ(ref["chunk"], to_hex(encode_change(ours)));
    }

    // One chunk at a time: decodeChange sees the same change, and encodeChange of what it decoded
    // gives our bytes back (where encodeChange can take the values at all).
    auto decoded = testing::run_oracle_json("am-changes.mjs", [&] {
        // "--decode" followed by one file per chunk; the reply has one JSON value per file, in the
        // same order.
        std::vector<std::string> args{"--decode"};
        args.insert(args.end(), chunk_files.begin(), chunk_files.end());
        return args;
    }());
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        nlohmann::json view = (*decoded)[i];
        ASSERT_FALSE(view.contains("error")) << i << ": " << view.dump();
        // Where the reference re-encoded the change, the bytes must be ours. Otherwise the only
        // change allowed to fail is index 0, the one that holds a ByteString.
        if (view.contains("reencoded")) {
            EXPECT_EQ(view["reencoded"], to_hex(encode_change(changes[i]))) << i;
        } else {
            EXPECT_EQ(i, 0u) << "only the change with a bytes value cannot go through encodeChange: "
                             << view["reencode_error"];
        }
        // Both keys are erased whichever one is present; erasing a missing key leaves the object
        // as it is.
        view.erase("reencoded");
        view.erase("reencode_error");
        EXPECT_EQ(view, testing::change_view(changes[i], change_hash(changes[i]))) << i;
    }

    // And the document it makes is the one the ops describe.
    auto dump = testing::run_oracle_json("am-dump.mjs", {history_file.string()});
    ASSERT_TRUE(dump) << dump.error().message;
    ASSERT_EQ(dump->size(), 1u);
    // Traced from the ops: "ctr" is 5 + 3. "t" is "a😀" with "Z" inserted at the head. Both writes
    // to "k" are replaced by c4's null, and "null" is absent because c3 deleted it.
    const auto expected_root = nlohmann::json::parse(R"({"map": {
        "big": {"int": -9007199254740991},
        "bool": {"bool": true},
        "bytes": {"bytes": "00ff"},
        "ctr": {"counter": 8},
        "e": {"str": ""},
        "l": {"list": [{"uint": 9007199254740991}, {"f64": 1.5}, {"bool": false}]},
        "m": {"map": {"k": {"null": null}}},
        "t": {"text": "Za😀"},
        "ts": {"timestamp": -1000}
    }})");
    EXPECT_EQ((*dump)[0]["root"], expected_root) << (*dump)[0].dump();
    EXPECT_EQ((*dump)[0]["heads"], heads);
}

// 64-bit extremes, which the reference's decodeChange cannot hand to JS but its document can.
TEST(Oracle, ReferenceLoadsOurExtremeValues) {
    // The timestamps are the ±8.64e15 ms bounds of a JS Date, and the remaining values are the
    // 64-bit limits of each integer kind.
    Change c;
    c.actor = from_hex("e0e0");
    c.seq = 1;
    c.start_op = 1;
    c.time = 5;
    c.ops = {
        put(std::nullopt, "umax", Uint{std::numeric_limits<std::uint64_t>::max()}),
        put(std::nullopt, "imin", std::numeric_limits<std::int64_t>::min()),
        put(std::nullopt, "imax", std::numeric_limits<std::int64_t>::max()),
        put(std::nullopt, "cmin", Counter{std::numeric_limits<std::int64_t>::min()}),
        put(std::nullopt, "tmax", Timestamp{8640000000000000}),
        put(std::nullopt, "tmin", Timestamp{-8640000000000000}),
        put(std::nullopt, "f", -0.25),
    };
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "extremes.automerge";
    testing::write_file(file, encode_change(c));
    const std::string hash = to_hex(change_hash(c));

    auto dump = testing::run_oracle_json("am-dump.mjs", {file.string()});
    ASSERT_TRUE(dump) << dump.error().message;
    ASSERT_EQ(dump->size(), 1u);
    // Integers beyond JS's exact range come back as decimal strings, while the timestamps and the
    // float stay JSON numbers.
    EXPECT_EQ((*dump)[0], nlohmann::json::parse(R"({"heads": [")" + hash + R"("], "root": {"map": {
        "cmin": {"counter": "-9223372036854775808"},
        "f": {"f64": -0.25},
        "imax": {"int": "9223372036854775807"},
        "imin": {"int": "-9223372036854775808"},
        "tmax": {"timestamp": 8640000000000000},
        "tmin": {"timestamp": -8640000000000000},
        "umax": {"uint": "18446744073709551615"}
    }}})"));

    // Only the reloaded heads, the hash and the re-encoded chunk are checked here; the decoded ops
    // are not compared.
    auto loaded = testing::run_oracle_json("am-changes.mjs", {file.string()});
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->size(), 1u);
    ASSERT_FALSE((*loaded)[0].contains("error")) << (*loaded)[0].dump();
    EXPECT_EQ((*loaded)[0]["reloaded_heads"], nlohmann::json::array({hash}));
    EXPECT_EQ((*loaded)[0]["changes"][0]["hash"], hash);
    EXPECT_EQ((*loaded)[0]["changes"][0]["chunk"], to_hex(encode_change(c)));
}

// Single changes outside any history: several other actors, a long string, marks, extra bytes.
TEST(Oracle, ReferenceDecodesOurEdgeCaseChanges) {
    // Three more actors: "cc" is a prefix of "cc00", and "00ff" sorts before both. The preds below
    // are listed in counter-then-actor order.
    const Bytes c1 = from_hex("cc"), c2 = from_hex("00ff"), c3 = from_hex("cc00");
    Change extremes;
    extremes.actor = from_hex("5a5a5a5a");
    extremes.seq = 7;
    extremes.start_op = 100;
    extremes.time = 1700000000;
    extremes.message = "msg ✓";
    // These deps name no change built here, so these cases are only decoded, never loaded as a
    // document.
    extremes.deps = {ChangeHash{}, ChangeHash{}};
    extremes.deps[1].fill(0xee);
    extremes.ops = {
        put(id(5, c3), "x", -0.25, {id(3, c2), id(3, c1), id(4, c3), id(9, c1)}),
        put(id(2, c2), "y", std::string(300, 'y'), {id(99, extremes.actor)}),
        put(std::nullopt, "z", Counter{-3}, {id(3, c2)}),
    };
    // Marks on a list whose id is op 1 of this actor. Each start mark has a name and a value, and
    // its end mark has a Null value and no name; expand is set only on the bold pair.
    Change marks;
    marks.actor = from_hex("4d4d");
    marks.seq = 2;
    marks.start_op = 20;
    marks.time = 31;
    ChangeOp begin = insert(id(1, marks.actor), std::nullopt, true);
    begin.action = Action::Mark;
    begin.mark_name = "bold";
    begin.expand = true;
    ChangeOp end = insert(id(1, marks.actor), id(5, marks.actor), Null{});
    end.action = Action::Mark;
    end.expand = true;
    ChangeOp link = insert(id(1, marks.actor), id(6, marks.actor), std::string("https://example.org"));
    link.action = Action::Mark;
    link.mark_name = "link";
    ChangeOp link_end = insert(id(1, marks.actor), id(9, marks.actor), Null{});
    link_end.action = Action::Mark;
    marks.ops = {begin, end, link, link_end};
    // c1 cut down to its first two ops, with trailing bytes in extra that must survive decoding
    // and re-encoding.
    Change extra = history()[0];
    extra.ops.resize(2);
    extra.extra = from_hex("090909");

    testing::TempDir tmp;
    const std::vector<Change> cases{extremes, marks, extra};
    std::vector<std::string> args{"--decode"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        args.push_back((tmp.path() / ("c" + std::to_string(i))).string());
        testing::write_file(args.back(), encode_change(cases[i]));
    }
    auto decoded = testing::run_oracle_json("am-changes.mjs", args);
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        nlohmann::json view = (*decoded)[i];
        ASSERT_FALSE(view.contains("error")) << i << ": " << view.dump();
        // An empty default makes a missing re-encode a failure, which prints the reference's
        // reason; each of these cases must re-encode to our bytes.
        EXPECT_EQ(view.value("reencoded", ""), to_hex(encode_change(cases[i])))
            << i << ": " << view.value("reencode_error", "");
        view.erase("reencoded");
        view.erase("reencode_error");
        EXPECT_EQ(view, testing::change_view(cases[i], change_hash(cases[i]))) << i;
    }
}

}  // namespace
}  // namespace automerge_doc
