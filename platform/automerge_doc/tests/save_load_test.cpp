// Saving and loading whole documents: round trips, the chunk sequences load accepts, and the
// inputs it refuses as a whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <chrono>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/boolean.h"
#include "automerge_doc/codec/column_section.h"
#include "automerge_doc/codec/delta.h"
#include "automerge_doc/codec/rle.h"
#include "automerge_doc/codec/value_column.h"
#include "automerge_doc/codec/document_chunk.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/document.h"
#include "automerge_doc/limits.h"
#include "automerge_doc/tests/support/sample_docs.h"
#include "automerge_doc/tests/test_support.h"
#include "automerge_doc/tools/typed_view.h"

namespace automerge_doc {
namespace {

using testing::make_doc;

const ObjId kRoot = ObjId::root();

Bytes cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The chunks of a file, each as its own bytes.
std::vector<Bytes> split_chunks(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> out;
    while (!bytes.empty()) {
        auto chunk = codec::read_chunk(bytes);
        if (!chunk) {
            ADD_FAILURE() << chunk.error().message;
            return out;
        }
        out.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(chunk->size));
        bytes = bytes.subspan(chunk->size);
    }
    return out;
}

std::string view(Document& doc) { return tools::typed_view(doc, true); }

std::string loaded_view(std::span<const std::uint8_t> bytes, LoadOptions options = {}) {
    auto doc = Document::load(bytes, {}, std::move(options));
    if (!doc) return "error: " + doc.error().message;
    return view(*doc);
}

TEST(SaveLoad, RoundTripKeepsEveryValueConflictAndHead) {
    for (auto make : {testing::every_kind_doc, testing::concurrent_doc}) {
        Document doc = make();
        const Bytes saved = doc.save();
        EXPECT_EQ(loaded_view(saved), view(doc));
        // The reloaded document writes the same history back.
        auto again = Document::load(saved);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->heads(), doc.heads());
        EXPECT_EQ(again->changes(), doc.changes());
    }
    Document concurrent = testing::concurrent_doc();
    EXPECT_NE(loaded_view(concurrent.save()).find("conflict"), std::string::npos);
}

// Each column of a saved document decodes and encodes again to the same bytes: large documents,
// written in parts by several threads when asked, come out in the one canonical form too.
TEST(SaveLoad, SavedColumnsAreCanonical) {
    for (auto [messages, threads] : {std::pair{40, 0u}, std::pair{3000, 1u}, std::pair{3000, 0u}}) {
        Document doc = testing::chat_doc(messages);
        ASSERT_TRUE(doc.delete_key(ObjId::root(), "messages"));  // successors on the way
        const Bytes saved = doc.save(threads);
        auto chunk = codec::read_chunk(saved);
        ASSERT_TRUE(chunk);
        auto sections = decode_document_sections(chunk->contents());
        ASSERT_TRUE(sections) << sections.error().message;
        ASSERT_GT(sections->op_columns.size(), 10u);
        for (const codec::Column& c : sections->op_columns) {
            SCOPED_TRACE(codec::spec_name(c.spec) + " of " + std::to_string(messages));
            const auto type = static_cast<codec::ColumnType>(c.spec & 7);
            Bytes again;
            switch (type) {
                case codec::ColumnType::Group:
                case codec::ColumnType::Actor:
                case codec::ColumnType::Uleb:
                case codec::ColumnType::ValueMeta: {
                    codec::UlebWriter w;
                    const auto values = codec::read_all(codec::UlebReader(c.data()), 1 << 24);
                    ASSERT_TRUE(values);
                    for (const auto& v : *values) w.append(v);
                    again = w.finish();
                    break;
                }
                case codec::ColumnType::Delta: {
                    codec::DeltaWriter w;
                    const auto values = codec::read_all(codec::DeltaReader(c.data()), 1 << 24);
                    ASSERT_TRUE(values);
                    for (const auto& v : *values) w.append(v);
                    again = w.finish();
                    break;
                }
                case codec::ColumnType::Boolean: {
                    codec::BooleanWriter w;
                    const auto values = codec::read_all(codec::BooleanReader(c.data()), 1 << 24);
                    ASSERT_TRUE(values);
                    for (bool v : *values) w.append(v);
                    again = w.finish();
                    break;
                }
                case codec::ColumnType::String: {
                    codec::StringWriter w;
                    const auto values = codec::read_all(codec::StringReader(c.data()), 1 << 24);
                    ASSERT_TRUE(values);
                    for (const auto& v : *values) w.append(v);
                    again = w.finish();
                    break;
                }
                case codec::ColumnType::Value:
                    continue;
            }
            EXPECT_TRUE(std::ranges::equal(again, c.data()));
        }
        EXPECT_EQ(loaded_view(saved), view(doc));
    }
}

// What a change carries beyond what the document shows still goes into its hash: a make op with
// a value (the format allows one), extra bytes, a message. Saved and loaded, the change keeps it.
TEST(SaveLoad, KeepsWhatChangesCarryBeyondTheirValues) {
    Change c;
    c.actor = Bytes{0xaa, 0xaa};
    c.seq = 1;
    c.start_op = 1;
    c.time = 100;
    c.message = "hidden";
    c.extra = Bytes{1, 2, 3};
    ChangeOp make;
    make.key = std::string("l");
    make.action = Action::MakeList;
    make.value = false;
    ChangeOp insert;
    insert.obj = ObjId{OpId{1, c.actor}};
    insert.key = ElemKey{};
    insert.insert = true;
    insert.action = Action::MakeMap;
    insert.value = std::int64_t{7};
    c.ops = {make, insert};
    Document doc = make_doc({1});
    ASSERT_TRUE(doc.apply_changes({c}));
    const Bytes saved = doc.save();
    auto loaded = Document::load(saved);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->heads(), std::vector<ChangeHash>{change_hash(c)});
    EXPECT_EQ(loaded->changes(), std::vector<Change>{c});

    // A delete with a value could not be kept that way: it is refused.
    Change del;
    del.actor = c.actor;
    del.seq = 2;
    del.start_op = 3;
    del.deps = {change_hash(c)};
    ChangeOp d;
    d.key = std::string("l");
    d.action = Action::Del;
    d.value = true;
    d.pred = {OpId{1, c.actor}};
    del.ops = {d};
    auto refused = doc.apply_changes({del});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("delete with a value"), std::string::npos);
}

TEST(SaveLoad, EmptyDocumentAndEmptyInput) {
    Document doc = make_doc({1});
    const Bytes saved = doc.save();
    auto loaded = Document::load(saved);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->heads().empty());
    EXPECT_EQ(loaded->length(kRoot), 0u);
    EXPECT_EQ(testing::hex(saved), "856f4a83b81a9544000400000000");
    auto nothing = Document::load(Bytes{});
    ASSERT_TRUE(nothing) << nothing.error().message;
    EXPECT_TRUE(nothing->heads().empty());
}

TEST(SaveLoad, IncrementalSavesAppendToAnEarlierSave) {
    Document doc = make_doc({1, 2});
    ASSERT_TRUE(doc.put(kRoot, "a", std::int64_t{1}));
    Bytes file = doc.save();
    EXPECT_TRUE(doc.save_incremental().empty());  // nothing since the save

    ASSERT_TRUE(doc.put(kRoot, "b", std::int64_t{2}));
    doc.commit();
    ASSERT_TRUE(doc.put(kRoot, "c", std::int64_t{3}));  // left pending: saving commits it
    const Bytes first = doc.save_incremental();
    EXPECT_EQ(split_chunks(first).size(), 2u);
    EXPECT_TRUE(doc.save_incremental().empty());
    file = cat({file, first});
    EXPECT_EQ(loaded_view(file), view(doc));

    // A loaded document writes only what was made after the load.
    Options options;
    options.actor = Bytes{3};
    auto loaded = Document::load(file, std::move(options));
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->save_incremental().empty());
    ASSERT_TRUE(loaded->delete_key(kRoot, "a"));
    const Bytes second = loaded->save_incremental();
    EXPECT_EQ(split_chunks(second).size(), 1u);
    EXPECT_EQ(loaded_view(cat({file, second})), view(*loaded));
}

// A document that commits and saves for long keeps only its newest changes encoded: the older
// ones are rebuilt from the op store when a peer or a save asks for them, byte for byte as they
// were first written.
TEST(SaveLoad, ChangesSavedLongAgoAreRebuiltAsTheyWereWritten) {
    Document doc = make_doc({1, 2});
    Bytes file = doc.save();
    std::vector<Bytes> written;
    const std::string filler(1000, 'x');
    for (int i = 0; i < 330; ++i) {  // past what is kept once saved, the last saved too
        ASSERT_TRUE(doc.put(kRoot, "k" + std::to_string(i % 7), filler + std::to_string(i)));
        if (i % 3 == 2) {
            const Bytes more = doc.save_incremental();
            for (Bytes& chunk : split_chunks(more)) written.push_back(std::move(chunk));
            file = cat({file, more});
        } else {
            doc.commit();
        }
    }
    auto asked = doc.change_chunks(doc.changes_since({}));
    ASSERT_TRUE(asked) << asked.error().message;
    std::sort(written.begin(), written.end());
    std::sort(asked->begin(), asked->end());
    EXPECT_EQ(*asked, written);
    EXPECT_EQ(loaded_view(file), view(doc));
    ASSERT_TRUE(doc.put(kRoot, "last", std::int64_t{1}));
    EXPECT_EQ(split_chunks(doc.save_incremental()).size(), 1u);
}

// Chunks in any order, repeated, or already held by an earlier document chunk load as the same
// document.
TEST(SaveLoad, ChunksAreDeduplicatedAndAppliedInCausalOrder) {
    Document doc = testing::concurrent_doc();
    const std::string expected = view(doc);
    const Bytes saved = doc.save();
    std::vector<Bytes> changes;
    for (const Change& c : doc.changes()) changes.push_back(encode_change(c));

    Bytes reversed;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) reversed = cat({reversed, *it, *it});
    EXPECT_EQ(loaded_view(reversed), expected);
    EXPECT_EQ(loaded_view(cat({saved, changes[2], saved, changes[0]})), expected);
}

TEST(SaveLoad, RefusedInputsLoadNothing) {
    Document doc = testing::every_kind_doc();
    const Bytes saved = doc.save();
    std::vector<Bytes> chunks;
    for (const Change& c : doc.changes()) chunks.push_back(encode_change(c));
    ASSERT_GE(chunks.size(), 3u);
    const auto with_byte = [](Bytes b, std::size_t at, std::uint8_t v) {
        b[at] = v;
        return b;
    };
    Bytes bundle = codec::write_chunk(3, Bytes{0});
    Bytes unknown = codec::write_chunk(9, Bytes{0});
    const Bytes compressed_garbage = codec::write_chunk(2, Bytes{1, 2, 3});
    // The last change alone: its deps never arrive.
    const Bytes orphan = chunks.back();

    struct Case {
        const char* name;
        Bytes input;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"bad magic", with_byte(saved, 0, 0x84), "wrong magic"},
        {"bad checksum", with_byte(saved, 5, static_cast<std::uint8_t>(saved[5] ^ 1)), "checksum"},
        {"damage in a later chunk", cat({chunks[0], with_byte(chunks[1], chunks[1].size() - 1, 0x55)}), "chunk 1"},
        {"truncated", Bytes(saved.begin(), saved.end() - 3), "truncated"},
        {"garbage after the chunks", cat({saved, Bytes{0x00}}), "truncated chunk header"},
        {"bundle", cat({chunks[0], bundle}), "bundle chunks are not supported"},
        {"unknown type", unknown, "unknown chunk type 9"},
        {"bad compressed change", compressed_garbage, "compressed change chunk"},
        {"missing deps", cat({chunks[0], orphan}), "depend on changes that are missing"},
    };
    for (const Case& c : cases) {
        auto loaded = Document::load(c.input);
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_NE(loaded.error().message.find(c.error), std::string::npos) << c.name << ": " << loaded.error().message;
    }
}

// A damaged last chunk is dropped when asked; damage anywhere else still refuses the input.
TEST(SaveLoad, DamagedTailIsDroppedOnlyWhenAsked) {
    Document doc = make_doc({7});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(doc.put(kRoot, "k" + std::to_string(i), std::int64_t{i}));
        doc.commit();
    }
    std::vector<Bytes> chunks;
    for (const Change& c : doc.changes()) chunks.push_back(encode_change(c));
    ASSERT_EQ(chunks.size(), 3u);
    Document two = make_doc({7});
    ASSERT_TRUE(two.apply_changes({doc.changes()[0], doc.changes()[1]}));
    const std::string first_two = view(two);

    Bytes flipped = chunks[2];
    flipped.back() ^= 1;
    const std::vector<std::pair<const char*, Bytes>> tails = {
        {"cut in the contents", cat({chunks[0], chunks[1], Bytes(chunks[2].begin(), chunks[2].end() - 1)})},
        {"cut in the header", cat({chunks[0], chunks[1], Bytes(chunks[2].begin(), chunks[2].begin() + 6)})},
        {"bad checksum", cat({chunks[0], chunks[1], flipped})},
    };
    for (const auto& [name, input] : tails) {
        std::vector<std::string> warnings;
        LoadOptions tolerant;
        tolerant.drop_damaged_tail = true;
        tolerant.on_dropped_tail = [&](const std::string& w, std::size_t loaded) {
            warnings.push_back(w);
            EXPECT_EQ(loaded, chunks[0].size() + chunks[1].size());
        };
        EXPECT_EQ(loaded_view(input, tolerant), first_two) << name;
        EXPECT_EQ(warnings.size(), 1u) << name;
        EXPECT_FALSE(Document::load(input)) << name;
    }
    LoadOptions tolerant;
    tolerant.drop_damaged_tail = true;
    EXPECT_FALSE(Document::load(cat({chunks[0], flipped, chunks[1]}), {}, tolerant));
}

// A whole load is bounded by what it costs, not by the size of its input: a few kilobytes
// repeating one compressed chunk that stands for millions of inserts are refused at a budget
// below them before any op is applied (the machine's ceiling is far above: a store of long
// repetitive texts loads, persist_test's AStoreOfLongRepetitiveTextsLoads); copies of a chunk are
// read once; distinct chunks share one budget.
TEST(SaveLoad, BoundsTheWorkOfAWholeLoad) {
    const Bytes bomb = testing::insert_bomb(2'000'000);
    const Bytes file = cat({bomb, bomb, bomb, bomb});
    EXPECT_LT(file.size(), 16'384u);
    LoadOptions budget;
    budget.max_rows = std::size_t{1} << 20;
    auto refused = Document::load(file, {}, budget);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("more than 1048576 rows"), std::string::npos) << refused.error().message;
    budget.drop_damaged_tail = true;  // a budget error is no damaged end
    EXPECT_FALSE(Document::load(file, {}, budget));

    LoadOptions small;
    small.max_rows = 1000;
    const Bytes one = testing::insert_bomb(600);
    auto copies = Document::load(cat({one, one, one}), {}, small);
    ASSERT_TRUE(copies) << copies.error().message;
    EXPECT_EQ(copies->text(std::get<ObjRef>(**copies->get(kRoot, "t")).id)->size(), 600u);
    EXPECT_EQ(copies->change_count(), 1u);

    auto distinct = Document::load(cat({one, testing::insert_bomb(600, {0xb1})}), {}, small);
    ASSERT_FALSE(distinct);
    EXPECT_NE(distinct.error().message.find("more than"), std::string::npos) << distinct.error().message;
}

// The ceiling comes from the memory available, within its floor and cap, and stands far above
// anything a user writes.
TEST(SaveLoad, TheLoadCeilingFollowsTheMemoryAvailable) {
    const std::uint64_t gib = std::uint64_t{1} << 30;
    const LoadCeiling floor = load_ceiling_for(0);
    EXPECT_EQ(floor.rows, kLoadMemoryFloor / kBytesPerLoadedRow);
    EXPECT_EQ(load_ceiling_for(kLoadMemoryFloor).rows, floor.rows);
    EXPECT_EQ(load_ceiling_for(16 * gib).rows, 8 * gib / kBytesPerLoadedRow);
    EXPECT_EQ(load_ceiling_for(std::uint64_t{1} << 50).rows, kLoadMemoryCap / kBytesPerLoadedRow);
    EXPECT_GT(floor.inflated, std::size_t{256} << 20);
    EXPECT_GE(load_ceiling().rows, floor.rows);
    EXPECT_LE(load_ceiling().rows, load_ceiling_for(std::uint64_t{1} << 50).rows);
    // A hundred messages of the longest text, one character repeated: 6.5 million rows.
    EXPECT_GT(floor.rows, std::size_t{100} * 65'536);
}

// With load_what_is_readable, damage anywhere leaves out only what it touches: every sound chunk
// before and after it loads, a sound chunk that cannot be loaded is left out with the changes
// that depend on it, and each is heard of with the bytes it spans.
TEST(SaveLoad, LoadsWhatIsReadableAroundDamage) {
    // Changes of actors of their own with no deps, and one that depends on the second.
    const auto lone = [](std::uint8_t actor, const std::string& key) {
        Document d = make_doc({actor});
        EXPECT_TRUE(d.put(kRoot, key, std::int64_t{actor}));
        return d.save_incremental();
    };
    const Bytes a = lone(1, "a");
    const Bytes b = lone(2, "b");
    const Bytes c = lone(3, "c");
    Bytes b_then;
    {
        Document d = *Document::load(b, [] { Options o; o.actor = Bytes{2}; return o; }());
        EXPECT_TRUE(d.put(kRoot, "b2", true));
        b_then = d.save_incremental();
    }
    Bytes flipped = b;
    flipped.back() ^= 1;
    const Bytes over_budget = testing::insert_bomb(5000, {0xb5});
    const std::string junk_text = "junk \x85\x6f no chunk";
    const Bytes junk(junk_text.begin(), junk_text.end());
    const Bytes zeros(100, 0);

    struct Case {
        const char* name;
        Bytes input;
        std::vector<std::string> keys;  // the root's keys once loaded
        std::size_t left_out;           // stretches or chunks heard of
        bool tail;                      // a damaged end was dropped
    };
    const std::vector<Case> cases = {
        {"sound", cat({a, b, c}), {"a", "b", "c"}, 0, false},
        {"checksum in the middle", cat({a, flipped, c}), {"a", "c"}, 1, false},
        {"junk in the middle", cat({a, junk, c}), {"a", "c"}, 1, false},
        {"zeros in the middle", cat({a, zeros, c}), {"a", "c"}, 1, false},
        {"cut chunk in the middle", cat({a, Bytes(b.begin(), b.end() - 2), c}), {"a", "c"}, 1, false},
        {"damage first", cat({flipped, a, c}), {"a", "c"}, 1, false},
        {"damaged end", cat({a, b, flipped}), {"a", "b"}, 0, true},
        {"a chunk past the budget", cat({a, over_budget, c}), {"a", "c"}, 1, false},
        {"a dep left out", cat({a, flipped, b_then, c}), {"a", "c"}, 2, false},
        {"two damages", cat({a, junk, b, flipped, c}), {"a", "b", "c"}, 2, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LoadOptions options;
        options.load_what_is_readable = true;
        options.max_rows = 1000;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        options.on_left_out = [&](const std::string& why, std::size_t from, std::size_t to) {
            EXPECT_FALSE(why.empty());
            EXPECT_LE(from, to);
            EXPECT_LE(to, k.input.size());
            spans.emplace_back(from, to);
        };
        bool tail = false;
        options.on_dropped_tail = [&](const std::string&, std::size_t) { tail = true; };
        auto doc = Document::load(k.input, {}, options);
        ASSERT_TRUE(doc) << doc.error().message;
        EXPECT_EQ(doc->keys(kRoot), k.keys);
        EXPECT_EQ(spans.size(), k.left_out);
        EXPECT_EQ(tail, k.tail);
        EXPECT_TRUE(std::is_sorted(spans.begin(), spans.end()));
        // What was read saves and loads again as a sound document.
        auto again = Document::load(doc->save());
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->heads(), doc->heads());
        // Without asking, the same input is refused unless it is sound.
        EXPECT_EQ(static_cast<bool>(Document::load(k.input, {}, [] { LoadOptions o; o.max_rows = 1000; return o; }())),
                  k.left_out == 0 && !k.tail);
    }
    // Nothing readable at all: refused.
    for (const Bytes& input : {junk, cat({flipped, junk}), over_budget}) {
        LoadOptions options;
        options.load_what_is_readable = true;
        options.max_rows = 1000;
        EXPECT_FALSE(Document::load(input, {}, options));
    }
}

// A damaged end that only an interrupted write leaves (the start of a chunk whose contents run
// past the end, or zeros) is told apart from damage of other kinds.
TEST(SaveLoad, TellsACutShortChunkFromOtherDamage) {
    Document doc = make_doc({4});
    ASSERT_TRUE(doc.put(kRoot, "k", std::int64_t{1}));
    const Bytes chunk = doc.save_incremental();
    ASSERT_GT(chunk.size(), 20u);
    Bytes flipped = chunk;
    flipped.back() ^= 1;
    const std::vector<std::pair<Bytes, bool>> cases = {
        {Bytes(chunk.begin(), chunk.end() - 1), true},
        {Bytes(chunk.begin(), chunk.begin() + 10), true},
        {Bytes(chunk.begin(), chunk.begin() + 9), true},
        {Bytes(chunk.begin(), chunk.begin() + 5), true},
        {Bytes(chunk.begin(), chunk.begin() + 2), true},
        {Bytes(3, 0), true},
        {Bytes(4096, 0), true},
        {flipped, false},
        {Bytes{0x85, 0x00}, false},
        {Bytes{'j', 'u', 'n', 'k'}, false},
        {cat({Bytes(4, 0), Bytes{1}}), false},
        {Bytes{}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(codec::cut_short(cases[i].first), cases[i].second) << "case " << i;
    }
}

HistoryCheck checked(Document& doc) {
    while (doc.history_check().state == HistoryCheck::State::Pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return doc.history_check();
}

// A document of two actors that ends with two heads (their concurrent changes unmerged).
Document two_heads() {
    Document a = make_doc({1});
    EXPECT_TRUE(a.put(kRoot, "k", std::int64_t{0}));
    Options options;
    options.actor = Bytes{2};
    Document b = *Document::load(a.save(), std::move(options));
    EXPECT_TRUE(a.put(kRoot, "a", std::int64_t{1}));
    EXPECT_TRUE(b.put(kRoot, "b", std::int64_t{2}));
    b.commit();
    EXPECT_TRUE(a.apply_changes(b.changes()));
    EXPECT_EQ(a.heads().size(), 2u);
    return a;
}

// A load that checks its history after it returns, on a thread of its own, gives the document a
// checked load gives: view, heads, history and saved bytes. What needs the hashes the check
// makes (received changes naming older changes or repeating them, changes()) waits for it.
TEST(SaveLoad, AHistoryCheckedAfterTheLoadGivesTheSameDocument) {
    LoadOptions deferred;
    deferred.defer_history_check = true;
    for (auto make : {two_heads, testing::concurrent_doc, testing::every_kind_doc}) {
        Document doc = make();
        const Bytes saved = doc.save();
        auto later = Document::load(saved, {}, deferred);
        ASSERT_TRUE(later) << later.error().message;
        EXPECT_EQ(view(*later), view(doc));
        EXPECT_EQ(later->heads(), doc.heads());
        EXPECT_EQ(later->save(), saved);
        EXPECT_EQ(later->changes(), doc.changes());
        EXPECT_EQ(checked(*later).state, HistoryCheck::State::Passed);

        // Received before the check ends: the first change again (skipped), then one of doc's
        // next changes, which names a change that is not a head.
        auto again = Document::load(saved, {}, deferred);
        ASSERT_TRUE(again);
        const std::vector<Change> history = doc.changes();
        ASSERT_TRUE(doc.put(kRoot, "after", true));
        doc.commit();
        Change next = doc.changes().back();
        ASSERT_TRUE(again->apply_changes({history.front(), next}));
        EXPECT_EQ(view(*again), view(doc));
        EXPECT_EQ(again->heads(), doc.heads());
    }
    // The file the store writes: a document chunk and change chunks after it.
    Document doc = two_heads();
    Bytes file = doc.save();
    ASSERT_TRUE(doc.put(kRoot, "c", std::int64_t{3}));
    file = cat({file, doc.save_incremental()});
    auto appended = Document::load(file, {}, deferred);
    ASSERT_TRUE(appended) << appended.error().message;
    EXPECT_EQ(view(*appended), view(doc));
    EXPECT_EQ(appended->heads(), doc.heads());
}

// A document large enough that its structures outgrow heap blocks and live in huge-page
// mappings (a long text, tens of thousands of objects): it saves and loads as a small one does.
TEST(SaveLoad, ALargeDocumentRoundTrips) {
    Document doc = make_doc({1});
    auto text = doc.put_object(kRoot, "text", ObjType::Text);
    ASSERT_TRUE(text);
    std::string letters;
    for (int i = 0; i < 160'000; ++i) letters.push_back(static_cast<char>('a' + i % 26));
    ASSERT_TRUE(doc.splice_text(*text, 0, 0, letters));
    ASSERT_TRUE(doc.splice_text(*text, 80'000, 10, "middle"));
    doc.commit();
    auto list = doc.put_object(kRoot, "items", ObjType::List);
    ASSERT_TRUE(list);
    for (std::size_t i = 0; i < 40'000; ++i) {
        auto item = doc.insert_object(*list, i, ObjType::Map);
        ASSERT_TRUE(item);
        ASSERT_TRUE(doc.put(*item, "n", static_cast<std::int64_t>(i)));
        if (i % 1'000 == 999) doc.commit();
    }
    doc.commit();
    const Bytes saved = doc.save();
    LoadOptions deferred;
    deferred.defer_history_check = true;
    auto later = Document::load(saved, {}, deferred);
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(view(*later), view(doc));
    EXPECT_EQ(later->save(), saved);
    EXPECT_EQ(checked(*later).state, HistoryCheck::State::Passed);
}

// A loaded document goes on growing into the room its load left unused (whose pages go back to
// the system once the load is done): with maps and texts enough that both kinds of room pass a
// huge page, the same edits by the same actor give the same document as on the one never saved.
TEST(SaveLoad, ALoadedDocumentGrowsIntoTheRoomItsLoadLeft) {
    const auto options = [] {
        Options o;
        o.actor = Bytes{1};
        o.clock_seconds = [] { return std::int64_t{7}; };
        return o;
    };
    Document doc = Document::create(options());
    auto list = doc.put_object(kRoot, "messages", ObjType::List);
    ASSERT_TRUE(list);
    const auto add = [&](Document& d, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            auto m = d.insert_object(*list, d.length(*list), ObjType::Map);
            ASSERT_TRUE(m);
            ASSERT_TRUE(d.put(*m, "id", "m" + std::to_string(i)));
            ASSERT_TRUE(d.put(*m, "ts", static_cast<std::int64_t>(i)));
            ASSERT_TRUE(d.put(*m, "edited", false));
            auto text = d.put_object(*m, "text", ObjType::Text);
            ASSERT_TRUE(text);
            ASSERT_TRUE(
                d.splice_text(*text, 0, 0, "message " + std::to_string(i) + ": some words"));
            if (i % 100 == 99) d.commit();
        }
        d.commit();
    };
    add(doc, 0, 8'000);
    const Bytes saved = doc.save();
    LoadOptions deferred;
    deferred.defer_history_check = true;
    auto loaded = Document::load(saved, options(), deferred);
    ASSERT_TRUE(loaded) << loaded.error().message;
    add(doc, 8'000, 12'000);
    add(*loaded, 8'000, 12'000);
    EXPECT_EQ(view(*loaded), view(doc));
    EXPECT_EQ(loaded->save(), doc.save());
}

// A document of millions of rows is loaded with its blocks made ahead on a thread: the loaded
// document is the same, and goes on growing as the one never saved does.
TEST(SaveLoad, ADocumentOfMillionsOfRowsLoadsAndGrowsAsTheOriginal) {
    const auto options = [] {
        Options o;
        o.actor = Bytes{2};
        o.clock_seconds = [] { return std::int64_t{7}; };
        return o;
    };
    Document doc = Document::create(options());
    auto text = doc.put_object(kRoot, "text", ObjType::Text);
    ASSERT_TRUE(text);
    std::string letters;
    for (int i = 0; i < 20'000; ++i) letters.push_back(static_cast<char>('a' + i % 26));
    for (std::size_t at = 0; at < 2'200'000; at += letters.size()) {
        ASSERT_TRUE(doc.splice_text(*text, at, 0, letters));
        doc.commit();
    }
    auto list = doc.put_object(kRoot, "items", ObjType::List);
    ASSERT_TRUE(list);
    const auto add = [&](Document& d, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            auto item = d.insert_object(*list, i, ObjType::Map);
            ASSERT_TRUE(item);
            ASSERT_TRUE(d.put(*item, "n", static_cast<std::int64_t>(i)));
            if (i % 1'000 == 999) d.commit();
        }
        d.commit();
    };
    add(doc, 0, 60'000);
    const Bytes saved = doc.save();
    LoadOptions deferred;
    deferred.defer_history_check = true;
    auto loaded = Document::load(saved, options(), deferred);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->save(), saved);
    add(doc, 60'000, 64'000);
    add(*loaded, 60'000, 64'000);
    ASSERT_TRUE(doc.splice_text(*text, 1'000'000, 5, "middle"));
    ASSERT_TRUE(loaded->splice_text(*text, 1'000'000, 5, "middle"));
    doc.commit();
    loaded->commit();
    EXPECT_EQ(view(*loaded), view(doc));
    EXPECT_EQ(loaded->save(), doc.save());
}

// Stored heads that the changes do not give: refused by a checked load; a load that checks
// afterwards gives the document as stored, then reports the failure and refuses to take in
// changes, and its history is only what was made since.
TEST(SaveLoad, AFailedLaterHistoryCheckIsReportedAndRefusesChanges) {
    Document doc = testing::every_kind_doc();
    const Bytes saved = doc.save();
    auto chunk = codec::read_chunk(saved);
    ASSERT_TRUE(chunk);
    Bytes contents(chunk->stored.begin(), chunk->stored.end());
    codec::Reader r(contents);
    const auto actors = *r.uleb();
    for (std::uint64_t i = 0; i < actors; ++i) ASSERT_TRUE(r.length_prefixed());
    ASSERT_EQ(*r.uleb(), 1u);
    contents[r.position() + 31] ^= 1;  // the last byte of the one stored head
    const Bytes bad = codec::write_chunk(0, contents);

    auto refused = Document::load(bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("mismatching heads"), std::string::npos) << refused.error().message;

    LoadOptions deferred;
    deferred.defer_history_check = true;
    auto loaded = Document::load(bad, {}, deferred);
    ASSERT_TRUE(loaded) << loaded.error().message;
    const auto root = [](const std::string& v) { return v.substr(v.find("\"root\"")); };
    EXPECT_EQ(root(view(*loaded)), root(view(doc)));
    const HistoryCheck check = checked(*loaded);
    EXPECT_EQ(check.state, HistoryCheck::State::Failed);
    EXPECT_NE(check.problem.find("mismatching heads"), std::string::npos) << check.problem;
    auto received = loaded->apply_changes(doc.changes());
    ASSERT_FALSE(received);
    EXPECT_NE(received.error().message.find("does not match its heads"), std::string::npos);
    EXPECT_TRUE(loaded->changes().empty());
    ASSERT_TRUE(loaded->put(kRoot, "mine", true));
    loaded->commit();
    EXPECT_EQ(loaded->changes().size(), 1u);
}

}  // namespace
}  // namespace automerge_doc
