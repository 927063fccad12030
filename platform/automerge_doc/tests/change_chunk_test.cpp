// Change chunks: the worked examples byte for byte, every reference fixture decoded and
// re-encoded with the same hash, random round trips, and malformed input refused with a clear
// error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "automerge_doc/codec/change_chunk.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/deflate.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/tests/support/change_view.h"

namespace automerge_doc {
namespace {

using codec::write_sleb;
using codec::write_uleb;
using testing::from_hex;
using testing::to_hex;

// Copies the decoded bytes into a zeroed hash. The callers pass 64 hex digits, which fill all 32
// bytes.
ChangeHash hash_from_hex(std::string_view hex) {
    const Bytes b = from_hex(hex);
    ChangeHash h{};
    std::copy(b.begin(), b.end(), h.begin());
    return h;
}

// The author of both worked examples and the default actor of Contents.
const Bytes kActor0123{0x01, 0x23};

// Leaves obj and action at their defaults; example1 encodes to kExample1 with them.
ChangeOp map_set(std::string key, Scalar value, std::vector<OpId> pred = {}) {
    ChangeOp op;
    op.key = std::move(key);
    op.value = std::move(value);
    op.pred = std::move(pred);
    return op;
}

Change example1() {
    Change c;
    c.actor = kActor0123;
    c.seq = 1;
    c.start_op = 1;
    c.time = 7;
    c.ops.push_back(map_set("a", std::int64_t{1}));
    return c;
}

// Worked example 1: a = int 1 at the root, by actor 0123 at time 7.
const char* const kExample1 =
    "856f4a83 f933b823 01 21"
    "00 020123 01 01 07 00 00"
    "06 1503 3401 4202 5602 5701 7002"
    "7f0161 01 7f01 7f14 01 7f00";

// Worked example 2: a = int 1 and an empty text t, then "hé" spliced into t.
const char* const kExample2First =
    "856f4a83 35fa738f 01 25"
    "00 020123 01 01 07 00 00"
    "06 1505 3401 4203 5603 5701 7002"
    "7e01610174 02 7e0104 7e1400 01 0200";
// This hash also appears as the dependency inside kExample2Second, so the second example checks
// that a dep is written as the first change's hash.
const char* const kExample2FirstHash = "35fa738fdbba9d8ecc524287aa505c07729796fc6433e3e3c57b462464f5fb3f";
const char* const kExample2Second =
    "856f4a83 34cac3c8 01 53"
    "01 35fa738fdbba9d8ecc524287aa505c07729796fc6433e3e3c57b462464f5fb3f"
    "020123 02 03 08 00 00"
    "09 0102 0202 1104 1303 3402 4202 5603 5703 7002"
    "0200 0202 00017f00 7e0003 0002 0201 7e1626 68c3a9 0200";

TEST(ChangeChunk, WorkedExample1ByteForByte) {
    const Change c = example1();
    // Hex strings are compared so that a mismatch prints readable bytes.
    EXPECT_EQ(to_hex(encode_change(c)), to_hex(from_hex(kExample1)));
    EXPECT_EQ(to_hex(change_hash(c)), "f933b8235f7d0df1afe26afea24743d2c5dcc0c160108afa15de75be91578cbf");
    auto back = decode_change(from_hex(kExample1));
    ASSERT_TRUE(back) << back.error().message;
    // Decoding gives back a Change equal to the one encoded, time and all.
    EXPECT_EQ(*back, c);
}

TEST(ChangeChunk, WorkedExample2ByteForByte) {
    Change first;
    first.actor = kActor0123;
    first.seq = 1;
    first.start_op = 1;
    first.time = 7;
    first.ops.push_back(map_set("a", std::int64_t{1}));
    ChangeOp text;
    text.key = std::string("t");
    text.action = Action::MakeText;
    first.ops.push_back(text);
    EXPECT_EQ(to_hex(encode_change(first)), to_hex(from_hex(kExample2First)));
    EXPECT_EQ(to_hex(change_hash(first)), kExample2FirstHash);

    const OpId text_id{2, kActor0123};
    Change second;
    second.deps = {change_hash(first)};
    second.actor = kActor0123;
    second.seq = 2;
    // The first change used ops 1 and 2, so this change starts at 3.
    second.start_op = 3;
    second.time = 8;
    ChangeOp h;
    h.obj = ObjId{text_id};
    // An empty ElemKey inserts at the head of the text.
    h.key = ElemKey{};
    h.insert = true;
    h.value = std::string("h");
    ChangeOp e = h;
    // "é" goes after "h", whose op id is 3@0123: the first op of this change.
    e.key = ElemKey{OpId{3, kActor0123}};
    e.value = std::string("é");
    second.ops = {h, e};
    EXPECT_EQ(to_hex(encode_change(second)), to_hex(from_hex(kExample2Second)));

    auto back = decode_change(from_hex(kExample2Second));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, second);
}

TEST(ChangeChunk, EncodingSortsDepsAndPreds) {
    const Bytes other{0x00, 0x01};
    Change sorted = example1();
    // Two distinct hashes. Below, deps are swapped and preds reordered, to show the encoder writes
    // them sorted whatever the input order.
    sorted.deps = {hash_from_hex(std::string(64, '1')), hash_from_hex(std::string(64, 'e'))};
    sorted.ops[0].pred = {OpId{3, other}, OpId{3, kActor0123}, OpId{4, other}};
    Change shuffled = sorted;
    std::swap(shuffled.deps[0], shuffled.deps[1]);
    std::swap(shuffled.ops[0].pred[0], shuffled.ops[0].pred[2]);
    EXPECT_EQ(encode_change(shuffled), encode_change(sorted));
    auto back = decode_change(encode_change(shuffled));
    ASSERT_TRUE(back) << back.error().message;
    // The decoded change holds the sorted order, not the order passed to the encoder.
    EXPECT_EQ(*back, sorted);
}

// ---------------------------------------------------------------- reference fixtures

Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ChangeChunk, EveryReferenceFixtureDecodesAndReencodesWithItsHash) {
    // Each .chunks file sits beside a .json file of the same stem that holds the expected view of
    // every change in it.
    const std::filesystem::path dir = AUTOMERGE_DOC_FIXTURES "/changes";
    std::size_t files = 0;
    std::size_t changes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".chunks") continue;
        ++files;
        const std::string name = entry.path().stem().string();
        const Bytes bytes = read_file(entry.path());
        auto expected = nlohmann::json::parse(read_file(std::filesystem::path(entry.path()).replace_extension(".json")));
        // rest walks the file one chunk at a time. read_chunk reports the chunk's full size, so
        // first() takes the whole chunk and subspan skips past it.
        std::span<const std::uint8_t> rest(bytes);
        std::size_t i = 0;
        while (!rest.empty()) {
            SCOPED_TRACE(name + " change " + std::to_string(i));
            auto chunk = codec::read_chunk(rest);
            ASSERT_TRUE(chunk) << chunk.error().message;
            const auto whole = rest.first(chunk->size);
            rest = rest.subspan(chunk->size);

            auto change = decode_change(whole);
            ASSERT_TRUE(change) << change.error().message;
            ASSERT_LT(i, expected["changes"].size());
            EXPECT_EQ(testing::change_view(*change, chunk->hash), expected["changes"][i]);
            EXPECT_EQ(change_hash(*change), chunk->hash);
            const Bytes reencoded = encode_change(*change);
            // An uncompressed chunk must re-encode to the same bytes. encode_change writes only
            // the uncompressed form, so a compressed fixture is compared with a type-1 chunk
            // rebuilt from its inflated contents.
            if (chunk->type == static_cast<std::uint8_t>(codec::ChunkType::Change)) {
                EXPECT_EQ(to_hex(reencoded), to_hex(whole));
            } else {
                EXPECT_EQ(chunk->type, static_cast<std::uint8_t>(codec::ChunkType::CompressedChange));
                EXPECT_EQ(reencoded, codec::write_chunk(1, chunk->inflated));
            }
            ++i;
            ++changes;
        }
        EXPECT_EQ(i, expected["changes"].size()) << name;
    }
    // These floors catch a directory that was empty or not found, which the loop alone would pass
    // without checking anything.
    EXPECT_GE(files, 12u);
    EXPECT_GE(changes, 25u);
}

// ---------------------------------------------------------------- random round trips

class RandomChanges {
public:
    explicit RandomChanges(std::uint32_t seed) : rng_(seed) {
        for (int i = 0; i < 4; ++i) {
            // Four actors of 1 to 16 random bytes each.
            Bytes a(1 + pick(16));
            for (auto& b : a) b = static_cast<std::uint8_t>(pick(256));
            actors_.push_back(a);
        }
    }

    // seq, start_op and deps are random and unrelated between changes. Only encode and decode are
    // tested, never apply.
    Change next() {
        Change c;
        c.actor = actors_[pick(actors_.size())];
        c.seq = 1 + pick(1000);
        c.start_op = 1 + pick(1u << 20);
        // The random shift spreads times from full 64-bit magnitudes down to 0 and -1.
        c.time = static_cast<std::int64_t>(rng_()) >> pick(64);
        if (pick(3) == 0) c.message = string();
        if (c.message && c.message->empty()) c.message.reset();  // an empty message reads back as none
        for (std::size_t i = pick(3); i > 0; --i) {
            ChangeHash h{};
            for (auto& b : h) b = static_cast<std::uint8_t>(pick(256));
            c.deps.push_back(h);
        }
        // Sorted because the decoder returns deps sorted, so equality with the input needs sorted
        // input.
        std::sort(c.deps.begin(), c.deps.end());
        for (std::size_t i = pick(12); i > 0; --i) c.ops.push_back(op());
        // Bytes after the columns must survive the round trip.
        if (pick(4) == 0) c.extra = {static_cast<std::uint8_t>(pick(256)), 1, 2};
        return c;
    }

private:
    // A value in [0, n).
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

    // Counters run from 1 to 50, so no id has counter 0.
    OpId id() { return OpId{1 + pick(50), actors_[pick(actors_.size())]}; }

    std::string string() {
        // Fragments include the empty string, two- and four-byte characters and a combining mark,
        // so keys and values test several UTF-8 lengths.
        static const char* const parts[] = {"", "a", "key", "é", "😀", "\u0301", " ", "long key with spaces"};
        std::string s;
        for (std::size_t i = pick(3); i > 0; --i) s += parts[pick(std::size(parts))];
        return s;
    }

    Scalar scalar() {
        switch (pick(11)) {
            case 0: return Null{};
            case 1: return pick(2) == 0;
            case 2: return Uint{rng_() >> pick(64)};
            case 3: return static_cast<std::int64_t>(rng_()) >> pick(64);
            // Multiples of 1/8 from -1250 to 1249.875. Every one is exact in binary, so the double
            // compares equal after the round trip.
            case 4: return static_cast<double>(static_cast<std::int64_t>(rng_() % 20000) - 10000) / 8.0;
            case 5: return string();
            case 6: return ByteString{Bytes(pick(5), static_cast<std::uint8_t>(pick(256)))};
            case 7: return Counter{static_cast<std::int64_t>(rng_()) >> pick(64)};
            case 8: return Timestamp{static_cast<std::int64_t>(rng_()) >> pick(64)};
            // Type codes 10 to 15 with up to three payload bytes.
            case 9: return UnknownScalar{static_cast<std::uint8_t>(10 + pick(6)), Bytes(pick(4), 7)};
            default: return std::string("x");
        }
    }

    ChangeOp op() {
        ChangeOp o;
        if (pick(3) != 0) o.obj = ObjId{id()};
        if (pick(2) == 0) {
            o.key = string();
        } else {
            o.key = pick(3) == 0 ? ElemKey{} : ElemKey{id()};
            o.insert = pick(2) == 0;
        }
        // Actions 0 to 7 only. Action 8 is refused by the decoder, as the "action 8" case shows.
        o.action = static_cast<Action>(pick(8));
        o.value = scalar();
        for (std::size_t i = pick(4); i > 0; --i) o.pred.push_back(id());
        std::sort(o.pred.begin(), o.pred.end());
        if (o.action == Action::Mark) {
            o.expand = pick(2) == 0;
            if (pick(2) == 0) o.mark_name = string();
        }
        return o;
    }

    std::mt19937_64 rng_;
    std::vector<Bytes> actors_;
};

TEST(ChangeChunk, RandomChangesRoundTrip) {
    // A fixed seed, so any failing case repeats.
    RandomChanges gen(1234);
    for (int i = 0; i < 3000; ++i) {
        const Change c = gen.next();
        const Bytes chunk = encode_change(c);
        auto back = decode_change(chunk);
        ASSERT_TRUE(back) << i << ": " << back.error().message;
        ASSERT_EQ(*back, c) << i;
        // Re-encoding the decoded change must give the same chunk, so the encoding of each
        // generated change is unique.
        ASSERT_EQ(encode_change(*back), chunk) << i;
    }
}

// ---------------------------------------------------------------- malformed input

// A change chunk's contents written field by field, columns exactly in the order given, so a
// test can write what a correct encoder never would.
struct Contents {
    // The defaults reproduce example1's contents, as TheContentsHelperWritesExample1 checks.
    std::vector<ChangeHash> deps;
    Bytes actor = kActor0123;
    std::uint64_t seq = 1;
    std::uint64_t start_op = 1;
    std::int64_t time = 7;
    Bytes message;
    std::vector<Bytes> others;
    std::vector<std::pair<std::uint32_t, Bytes>> columns = {
        {0x15, from_hex("7f0161")}, {0x34, from_hex("01")}, {0x42, from_hex("7f01")},
        {0x56, from_hex("7f14")}, {0x57, from_hex("01")}, {0x70, from_hex("7f00")},
    };
    Bytes extra;

    // Replaces the data of an existing spec in place. A new spec is appended and the columns are
    // re-sorted by spec. To test out-of-order columns, swap entries after the last set, as
    // "columns out of order" does.
    Contents& set(std::uint32_t spec, const char* hex) {
        for (auto& [s, data] : columns) {
            if (s == spec) {
                data = from_hex(hex);
                return *this;
            }
        }
        columns.emplace_back(spec, from_hex(hex));
        std::stable_sort(columns.begin(), columns.end(), [](auto& a, auto& b) { return a.first < b.first; });
        return *this;
    }
    Contents& drop(std::uint32_t spec) {
        std::erase_if(columns, [&](auto& c) { return c.first == spec; });
        return *this;
    }

    // Writes the header fields, the column count, every (spec, length) pair, then every column's
    // data, then extra. The lengths come from the data, so cutting bytes off the end leaves the
    // last column short.
    Bytes bytes() const {
        Bytes out;
        write_uleb(out, deps.size());
        for (const auto& d : deps) out.insert(out.end(), d.begin(), d.end());
        write_uleb(out, actor.size());
        out.insert(out.end(), actor.begin(), actor.end());
        write_uleb(out, seq);
        write_uleb(out, start_op);
        write_sleb(out, time);
        write_uleb(out, message.size());
        out.insert(out.end(), message.begin(), message.end());
        write_uleb(out, others.size());
        for (const auto& a : others) {
            write_uleb(out, a.size());
            out.insert(out.end(), a.begin(), a.end());
        }
        write_uleb(out, columns.size());
        for (const auto& [spec, data] : columns) {
            write_uleb(out, spec);
            write_uleb(out, data.size());
        }
        for (const auto& [spec, data] : columns) out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }
};

TEST(ChangeChunk, TheContentsHelperWritesExample1) {
    EXPECT_EQ(to_hex(codec::write_chunk(1, Contents{}.bytes())), to_hex(from_hex(kExample1)));
}

TEST(ChangeChunk, RefusesMalformedContents) {
    // Applies one edit to the default Contents and returns its bytes.
    auto with = [](auto edit) {
        Contents c;
        edit(c);
        return c.bytes();
    };
    // Drops the last n bytes.
    auto cut = [](Bytes b, std::size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    // Writing high before low puts the deps in descending order.
    const ChangeHash low = hash_from_hex(std::string(64, '0'));
    const ChangeHash high = hash_from_hex(std::string(64, 'f'));
    struct Case {
        const char* name;
        Bytes contents;
        const char* error;
    };
    const Case cases[] = {
        {"empty", Bytes{}, "deps: truncated LEB128"},
        {"too many deps", from_hex("ff0300"), "deps: truncated"},
        {"actor beyond the data", from_hex("00 09 0123"), "actor: truncated"},
        {"seq 0", with([](Contents& c) { c.seq = 0; }), "seq: must not be 0"},
        {"overlong seq", from_hex("00 020123 8100 01 07 00 00 00"), "seq: overlong"},
        {"start op 0", with([](Contents& c) { c.start_op = 0; }), "start op: must not be 0"},
        {"start op beyond 63 bits", with([](Contents& c) { c.start_op = std::uint64_t{1} << 63; }), "start op: out of range"},
        {"op counter beyond 63 bits",
         with([](Contents& c) {
             // Two ops from start_op 2^63-1: the second op's counter is 2^63, past 63 bits.
             c.start_op = std::numeric_limits<std::int64_t>::max();
             c.set(0x15, "02 0161").set(0x34, "02").set(0x42, "0201").set(0x56, "0214").set(0x57, "0101").set(0x70, "0200");
         }),
         "op 1: op counter out of range"},
        {"message not UTF-8", with([](Contents& c) { c.message = {0xc3}; }), "message: not valid UTF-8"},
        {"time truncated", from_hex("00 020123 01 01 80"), "time: truncated"},
        {"other actors beyond the data", from_hex("00 020123 01 01 07 00 05 01aa"), "actors"},
        {"unknown column", with([](Contents& c) { c.set(0x25, "7f0161"); }), "unknown op column 0x25"},
        {"known id with another encoding", with([](Contents& c) { c.set(0x16, "7f00"); }), "unknown op column 0x16"},
        {"compressed column",
         with([](Contents& c) { c.columns[0].first = 0x1d; }), "0x1d is compressed"},
        {"columns out of order", with([](Contents& c) { std::swap(c.columns[0], c.columns[1]); }), "out of order"},
        {"column data cut short", cut(Contents{}.bytes(), 1), "column 0x70 is truncated"},
        {"object actor out of range", with([](Contents& c) { c.set(0x01, "7f05").set(0x02, "7f01"); }),
         "op 0: actor index 5 out of range (1 actors)"},
        {"object actor without counter", with([](Contents& c) { c.set(0x01, "7f00"); }), "invalid object id"},
        {"object counter 0", with([](Contents& c) { c.set(0x01, "7f00").set(0x02, "7f00"); }), "invalid object id"},
        {"map key and element", with([](Contents& c) { c.set(0x11, "7f00").set(0x13, "7f01"); }),
         "both a map key and an element"},
        {"head with an actor",
         with([](Contents& c) { c.drop(0x15).set(0x11, "7f00").set(0x13, "7f00"); }), "invalid key"},
        {"element without an actor", with([](Contents& c) { c.drop(0x15).set(0x13, "7f03"); }), "invalid key"},
        {"no key", with([](Contents& c) { c.drop(0x15); }), "invalid key"},
        {"insert with a map key", with([](Contents& c) { c.set(0x34, "0001"); }), "insert with a map key"},
        {"action 8", with([](Contents& c) { c.set(0x42, "7f08"); }), "unknown action 8"},
        {"no action", with([](Contents& c) { c.drop(0x42); }), "missing action"},
        {"null action", with([](Contents& c) { c.set(0x42, "0001"); }), "missing action"},
        {"column ends early", with([](Contents& c) { c.set(0x15, "020161"); }), "op 1: column 0x34 ends early"},
        {"column holds a malformed run", with([](Contents& c) { c.set(0x42, "02"); }), "op 0: column 0x42: truncated"},
        {"value longer than the raw column", with([](Contents& c) { c.set(0x56, "7f54"); }), "shorter than its metadata"},
        {"raw column longer than the values", with([](Contents& c) { c.set(0x57, "0101"); }), "longer than its metadata"},
        {"raw column without metadata", with([](Contents& c) { c.drop(0x56); }), "value column without its metadata"},
        {"f64 of four bytes", with([](Contents& c) { c.set(0x56, "7f45").set(0x57, "00000000"); }), "wrong length"},
        {"value metadata ends early", with([](Contents& c) { c.set(0x15, "020161").set(0x34, "02").set(0x42, "0201"); }),
         "op 1: value metadata column ends early"},
        {"pred count without preds", with([](Contents& c) { c.set(0x70, "7f01"); }), "pred columns end early"},
        {"pred actor out of range", with([](Contents& c) { c.set(0x70, "7f01").set(0x71, "7f03").set(0x73, "7f01"); }),
         "actor index 3 out of range"},
        {"pred counter 0", with([](Contents& c) { c.set(0x70, "7f01").set(0x71, "7f00").set(0x73, "7f00"); }),
         "invalid pred"},
        {"preds beyond the counts", with([](Contents& c) { c.set(0x71, "7f00").set(0x73, "7f01"); }),
         "more entries than the pred counts"},
        {"key not UTF-8", with([](Contents& c) { c.set(0x15, "7f01ff"); }), "not valid UTF-8"},
        // Well-formed but not as the encoder writes it: the hash could never be reproduced.
        {"literal of two equal values",
         with([](Contents& c) { c.set(0x15, "7e01610162").set(0x34, "02").set(0x42, "7e0101").set(0x56, "0214").set(0x57, "0101").set(0x70, "0200"); }),
         "not in canonical form"},
        {"empty null run", with([](Contents& c) { c.set(0x42, "00007f01"); }), "not in canonical form"},
        {"all-null column written", with([](Contents& c) { c.set(0x94, "01"); }), "not in canonical form"},
        {"other actors unsorted",
         with([](Contents& c) {
             c.others = {{0xbb}, {0xaa}};
             c.set(0x01, "7e0102").set(0x02, "0201").set(0x15, "7e01610162").set(0x34, "02").set(0x42, "0201")
                 .set(0x56, "0214").set(0x57, "0101").set(0x70, "0200");
         }),
         "not in canonical form"},
        {"unused other actor", with([](Contents& c) { c.others = {{0xaa}}; }), "not in canonical form"},
        {"author repeated as other actor",
         with([](Contents& c) { c.others = {kActor0123}; c.set(0x01, "7f01").set(0x02, "7f01"); }), "not in canonical form"},
        {"preds unsorted", with([](Contents& c) { c.set(0x70, "7f02").set(0x71, "0200").set(0x73, "7e027f"); }),
         "not in canonical form"},
        {"deps unsorted", with([&](Contents& c) { c.deps = {high, low}; }), "not in canonical form"},
        {"message present but empty", from_hex("00 020123 01 01 07 8000 00 00"), "message: overlong"},
    };
    for (const auto& c : cases) {
        // Each case's contents are wrapped in a valid type-1 chunk, so the error comes from the
        // contents, not the container. Cases that name truncation expect it to be reported rather
        // than read past.
        auto r = decode_change(codec::write_chunk(1, c.contents));
        ASSERT_FALSE(r) << c.name;
        // Each case names a substring of the expected message, not the whole message.
        EXPECT_NE(r.error().message.find(c.error), std::string::npos)
            << c.name << ": got '" << r.error().message << "'";
    }
}

TEST(ChangeChunk, RefusesBadContainers) {
    const Bytes good = from_hex(kExample1);
    // The contents without the chunk header: the eight bytes compress() copies, the type byte and,
    // in this example, a one-byte length.
    const Bytes body(good.begin() + 10, good.end());
    // Index 1 falls in the magic, 5 in the checksum and 20 in the contents.
    auto with_byte = [&](std::size_t at, std::uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    Bytes trailing = good;
    trailing.push_back(0);
    // write_chunk computes the checksum over the compressed body. The decoder expects the checksum
    // of the uncompressed chunk, so it refuses this chunk.
    Bytes compressed_bad_checksum = codec::write_chunk(2, codec::deflate_raw(body));  // checksum of the type-2 form
    Bytes garbage_deflate = codec::write_chunk(2, from_hex("ffff"));
    struct Case {
        const char* name;
        Bytes input;
        const char* error;
    };
    const Case cases[] = {
        {"wrong magic", with_byte(1, 0x00), "wrong magic"},
        {"wrong checksum", with_byte(5, 0x00), "checksum mismatch"},
        {"changed byte", with_byte(20, 0x09), "checksum mismatch"},
        {"truncated", Bytes(good.begin(), good.end() - 1), "truncated chunk"},
        {"trailing bytes", trailing, "1 bytes after the change chunk"},
        {"document chunk", codec::write_chunk(0, Bytes{0, 0, 0, 0}), "chunk type 0 is not a change"},
        {"bundle chunk", codec::write_chunk(3, body), "chunk type 3 is not a change"},
        {"compressed with its own checksum", compressed_bad_checksum, "checksum mismatch"},
        {"compressed garbage", garbage_deflate, "compressed change chunk: invalid"},
    };
    for (const auto& c : cases) {
        auto r = decode_change(c.input);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message.find(c.error), std::string::npos)
            << c.name << ": got '" << r.error().message << "'";
    }
}

// A type-2 chunk: the DEFLATE of the contents, with the checksum of the uncompressed chunk.
Bytes compress(const Bytes& chunk) {
    // Keeps the first eight bytes, the ones holding the uncompressed chunk's checksum, then writes
    // type 2, the deflated length and the deflated contents. The chunk must be valid, since c is
    // used unchecked.
    auto c = codec::read_chunk(chunk);
    Bytes deflated = codec::deflate_raw(c->stored);
    Bytes out(chunk.begin(), chunk.begin() + 8);
    out.push_back(2);
    write_uleb(out, deflated.size());
    out.insert(out.end(), deflated.begin(), deflated.end());
    return out;
}

TEST(ChangeChunk, ReadsCompressedChangesWithinTheLimit) {
    const Bytes plain = from_hex(kExample2Second);
    auto back = decode_change(compress(plain));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(encode_change(*back), plain);

    Change big = example1();
    big.ops[0].value = std::string(100000, 'x');
    // A hundred thousand repeated bytes deflate to under a thousand.
    const Bytes bomb = compress(encode_change(big));
    EXPECT_LT(bomb.size(), 1000u);
    // The limit on inflated size refuses the chunk before its contents are decoded.
    auto refused = decode_change(bomb, DecodeLimits{.max_rows = 10, .max_inflated = 50000});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("exceeds 50000 bytes"), std::string::npos);
}

TEST(ChangeChunk, BoundsTheRowsAFewBytesCanClaim) {
    // 2^62 delete ops at one map key in a dozen bytes of columns: refused at the limit, quickly.
    Contents c;
    // The run lengths in these columns claim far more rows than the bytes could hold. With
    // max_rows at 1000, the decoder stops counting at the limit instead of expanding the runs.
    c.set(0x15, "8080808080808080c000 0161")
        .set(0x34, "808080808080808040")
        .set(0x42, "8080808080808080c000 03")
        .set(0x56, "8080808080808080c000 00")
        .drop(0x57)
        .set(0x70, "8080808080808080c000 00");
    auto r = decode_change(codec::write_chunk(1, c.bytes()), DecodeLimits{.max_rows = 1000});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("more than 1000 rows"), std::string::npos) << r.error().message;

    Contents preds;
    // The same claim made through the pred columns, which are counted against the same row limit.
    preds.set(0x70, "7f 808080808080808040").set(0x71, "8080808080808080c000 00").set(0x73, "7f01 8080808080808080c000 01");
    auto p = decode_change(codec::write_chunk(1, preds.bytes()), DecodeLimits{.max_rows = 1000});
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().message.find("more than 1000 rows"), std::string::npos) << p.error().message;
}

}  // namespace
}  // namespace automerge_doc
