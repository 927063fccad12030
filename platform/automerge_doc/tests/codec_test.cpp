// The binary primitives: LEB128, the column encodings in their canonical form, column sections,
// the chunk container, DEFLATE and SHA-256.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "automerge_doc/codec/boolean.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/column_section.h"
#include "automerge_doc/codec/deflate.h"
#include "automerge_doc/codec/delta.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_rows.h"
#include "automerge_doc/codec/rle.h"
#include "automerge_doc/codec/sha256.h"
#include "automerge_doc/codec/value_column.h"
#include "automerge_doc/tests/support/change_view.h"

namespace automerge_doc::codec {
namespace {

using testing::from_hex;
using testing::to_hex;

// Bounds of the 64-bit types, used as edge values: they give the longest LEB128 forms, ten bytes
// each, and the limits the readers must reach but not pass.
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();

// Encodes one value into a fresh buffer and returns its hex, so cases compare as strings; sleb_hex
// below does the same for signed values.
std::string uleb_hex(std::uint64_t v) {
    Bytes b;
    write_uleb(b, v);
    return to_hex(b);
}

std::string sleb_hex(std::int64_t v) {
    Bytes b;
    write_sleb(b, v);
    return to_hex(b);
}

// Each value must come out in the fewest bytes, seven bits per byte with the low group first and
// the high bit marking that more follow. For example, 300 is 0b10_0101100: the low seven bits 0x2c
// plus the continuation bit give ac, and the remaining 2 gives 02.
TEST(Leb128, WritesShortestForms) {
    const std::pair<std::uint64_t, const char*> unsigned_cases[] = {
        {0, "00"}, {1, "01"}, {127, "7f"}, {128, "8001"}, {300, "ac02"},
        {16383, "ff7f"}, {16384, "808001"}, {kU64Max, "ffffffffffffffffff01"},
    };
    for (auto [v, hex] : unsigned_cases) EXPECT_EQ(uleb_hex(v), hex) << v;

    // A signed form stops once the remaining bits equal the sign held in bit 0x40 of the last
    // byte. So 64 needs c000: a lone 40 would read back as -64, which is exactly the -64 case.
    const std::pair<std::int64_t, const char*> signed_cases[] = {
        {0, "00"}, {1, "01"}, {-1, "7f"}, {63, "3f"}, {64, "c000"}, {-64, "40"}, {-65, "bf7f"},
        {127, "ff00"}, {-128, "807f"}, {kI64Max, "ffffffffffffffffff00"}, {kI64Min, "8080808080808080807f"},
    };
    for (auto [v, hex] : signed_cases) EXPECT_EQ(sleb_hex(v), hex) << v;
}

// A case tagged with an error must fail with a message containing that word and leave the reader
// where it began. A valid case must give the value and consume every byte.
TEST(Leb128, ReadsValidAndRefusesOverlongOrOutOfRange) {
    struct Case {
        const char* hex;
        bool is_signed;
        const char* error;  // nullptr: valid
        std::int64_t value;
    };
    // Overlong means the value fits in fewer bytes (8000 is zero in two). Out of range means the
    // tenth byte carries bits beyond 64, or an eleventh byte follows. Truncated means the last
    // byte still has its continuation bit set.
    const Case cases[] = {
        {"00", false, nullptr, 0},
        {"ffffffffffffffffff01", false, nullptr, -1},  // 2^64 - 1, compared as bits
        {"80808080808080808001", false, nullptr, kI64Min},  // 2^63
        {"8000", false, "overlong", 0},
        {"818000", false, "overlong", 0},
        {"ffffffffffffffffff00", false, "overlong", 0},
        {"ffffffffffffffffff02", false, "out of range", 0},
        {"ffffffffffffffffffff01", false, "out of range", 0},
        {"80", false, "truncated", 0},
        {"", false, "truncated", 0},
        {"7f", true, nullptr, -1},
        {"c000", true, nullptr, 64},
        {"ff00", true, nullptr, 127},
        {"807f", true, nullptr, -128},
        {"ffffffffffffffffff00", true, nullptr, kI64Max},
        {"8080808080808080807f", true, nullptr, kI64Min},
        {"8000", true, "overlong", 0},
        {"ff7f", true, "overlong", 0},
        {"bf7f", true, nullptr, -65},
        {"c07f", true, "overlong", 0},
        {"80808080808080808000", true, "overlong", 0},
        {"ffffffffffffffffff01", true, "out of range", 0},
        {"8080808080808080807e", true, "out of range", 0},
        {"8080808080808080808000", true, "out of range", 0},
        {"ff", true, "truncated", 0},
    };
    for (const auto& c : cases) {
        const Bytes bytes = from_hex(c.hex);
        Reader r(bytes);
        std::int64_t got = 0;
        std::string error;
        if (c.is_signed) {
            auto v = r.sleb();
            if (v) {
                got = *v;
            } else {
                error = v.error().message;
            }
        } else {
            auto v = r.uleb();
            if (v) {
                // Unsigned results are cast to int64 so one field holds both kinds; 2^64-1 then
                // compares as -1 and 2^63 as kI64Min.
                got = static_cast<std::int64_t>(*v);
            } else {
                error = v.error().message;
            }
        }
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.hex << " gave '" << error << "'";
            // A failed read must not advance the position, so the caller still stands at the start
            // of the bad value.
            EXPECT_EQ(r.position(), 0u) << c.hex;
        } else {
            EXPECT_EQ(error, "") << c.hex;
            EXPECT_EQ(got, c.value) << c.hex;
            EXPECT_TRUE(r.at_end()) << c.hex;
        }
    }
}

TEST(Leb128, RoundTripsRandomValues) {
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        // Shifting by a random amount spreads values across every encoded length from one byte to
        // ten. The signed shift keeps the sign, so small negative values occur too.
        const std::uint64_t u = rng() >> (rng() % 64);
        const auto s = static_cast<std::int64_t>(rng()) >> (rng() % 64);
        Bytes b;
        // Both values go into one buffer, so each read must stop exactly at its own last byte for
        // the next read to start right.
        write_uleb(b, u);
        write_sleb(b, s);
        Reader r(b);
        ASSERT_EQ(*r.uleb(), u);
        ASSERT_EQ(*r.sleb(), s);
        ASSERT_TRUE(r.at_end());
    }
}

using OptU = std::optional<std::uint64_t>;

// Runs are led by a signed count. A positive n repeats the one value after it n times, a negative
// n is a literal of n values, and 0 is followed by an unsigned count of nulls. So 7f01 is a
// literal of one (7f is -1), and 0201 repeats 1 twice.
TEST(Rle, WritesTheCanonicalForm) {
    const std::pair<std::vector<OptU>, const char*> cases[] = {
        {{}, ""},
        {{std::nullopt, std::nullopt}, ""},                 // only nulls: the column is omitted
        {{1}, "7f01"},                                       // a single value is a literal
        {{1, 1}, "0201"},                                    // a run of two is a repeat
        {{1, 2, 3}, "7d010203"},                             // singles gather into one literal
        {{1, 2, 2, 3}, "7f0102027f03"},
        {{5, 5, 5, 6}, "03057f06"},
        {{std::nullopt, 1, 1, std::nullopt, std::nullopt}, "000102010002"},  // nulls at both ends
        {{1, 2, std::nullopt, 3}, "7e010200017f03"},
        {{300, 300, 300}, "03ac02"},
    };
    for (const auto& [values, hex] : cases) {
        UlebWriter w;
        for (const auto& v : values) w.append(v);
        const Bytes encoded = w.finish();
        EXPECT_EQ(to_hex(encoded), hex);
        auto decoded = read_all(UlebReader(encoded));
        ASSERT_TRUE(decoded) << hex;
        // Input of only nulls encodes to nothing, and decoding nothing gives no values rather than
        // the nulls, so such cases are checked for their bytes alone.
        if (!encoded.empty()) {
            EXPECT_EQ(*decoded, values) << hex;
        }
    }
}

// 0280 is a repeat whose value has only a continuation byte; 7f8000 is a literal whose one value
// is zero written in an overlong form.
TEST(Rle, RefusesMalformedRuns) {
    const std::pair<const char*, const char*> cases[] = {
        {"7e01", "truncated"},   // a literal of two with one value
        {"02", "truncated"},     // a repeat without its value
        {"00", "truncated"},     // a null run without its count
        {"0280", "truncated"},
        {"7f8000", "overlong"},
    };
    for (auto [hex, error] : cases) {
        const Bytes b = from_hex(hex);
        auto r = read_all(UlebReader(b));
        ASSERT_FALSE(r) << hex;
        EXPECT_NE(r.error().message.find(error), std::string::npos) << hex << ": " << r.error().message;
    }
}

TEST(Rle, LongRunsStayLazy) {
    // A run of 2^62 nulls followed by one value: streaming reads it without expanding it.
    const Bytes b = from_hex("00808080808080808040" "7f07");
    UlebReader r(b);
    // A thousand calls to next only draw down the run's count; the value after the run is still
    // ahead, so the reader is not at its end.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(*r.next(), std::nullopt);
    EXPECT_FALSE(r.at_end());
    // With a limit of 5000, read_all must refuse the column rather than try to hold 2^62 entries.
    auto too_many = read_all(UlebReader(b), 5000);
    ASSERT_FALSE(too_many);
}

// Rows per object counted ahead from the object columns, against the rows counted one by one:
// objects stored as repeats and as literals, the root's null rows, a cap on the count, rows
// skipped between calls, and columns that end early or are absent.
TEST(ObjectRows, CountsTheRowsOfEachObject) {
    using Obj = std::pair<OptU, OptU>;  // actor, counter; both null: the root
    struct Case {
        std::vector<Obj> rows;
        // The cap passed to count_from: no count may exceed it, even inside a longer run of one
        // object.
        std::uint64_t most;
        std::vector<std::uint64_t> starts;  // rows asked about, ascending
        bool cut = false;                   // the counter column loses its last byte
    };
    // Root rows are null in both columns, so columns of only root rows encode to nothing and are
    // left out below.
    const Obj root{std::nullopt, std::nullopt};
    // In the first case, counting from 0 gives the two root rows, from 2 the three rows of {0,5},
    // from 5 the lone {0,6}, and from 6 the two rows of {1,6}.
    const Case cases[] = {
        {{root, root, {0, 5}, {0, 5}, {0, 5}, {0, 6}, {1, 6}, {1, 6}}, 100, {0, 2, 5, 6}},
        {{{0, 1}, {0, 2}, {0, 3}, {0, 3}, {1, 3}}, 100, {0, 1, 2, 4}},       // literals
        {{{0, 7}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {0, 8}}, 3, {0, 5}},       // capped
        {{{0, 7}, {0, 7}, {0, 7}, {0, 8}, {0, 8}, {0, 9}}, 100, {1, 4, 5}},  // asked mid-object
        {{{0, 7}, {0, 7}, {0, 8}}, 100, {0, 2}, true},
    };
    for (const Case& c : cases) {
        UlebWriter actors, counters;
        for (const auto& [a, n] : c.rows) {
            actors.append(a);
            counters.append(n);
        }
        const Bytes actor_bytes = actors.finish();
        Bytes counter_bytes = counters.finish();
        if (c.cut) counter_bytes.pop_back();
        std::vector<Column> columns;
        // An empty column is not added, just as a section omits it; the last check in this test
        // shows the counter must cope with columns that are absent.
        if (!actor_bytes.empty())
            columns.push_back(Column{op_col::kObjActor, actor_bytes, {}, false});
        if (!counter_bytes.empty())
            columns.push_back(Column{op_col::kObjCounter, counter_bytes, {}, false});
        ObjectRows counter(columns);
        for (const std::uint64_t start : c.starts) {
            // The expected count walks the rows while they match the row at start, up to most. In
            // the fourth case, from row 1 the rows 1 and 2 are {0,7} and row 3 is {0,8}, so the
            // count is 2.
            std::uint64_t want = 0;
            while (start + want < c.rows.size() && want < c.most &&
                   c.rows[start + want] == c.rows[start])
                ++want;
            // A column cut short: its last run is lost (the rows reader reports it).
            if (c.cut && start + want == c.rows.size()) want = 0;
            EXPECT_EQ(counter.count_from(start, c.most), want)
                << "case " << (&c - cases) << " row " << start;
        }
    }
    EXPECT_EQ(ObjectRows({}).count_from(0, 10), 0u);  // only the root, and no end to count to
}

// Only rows with actions 0, 2, 4 and 6 are counted, while other actions and nulls add nothing. In
// the third case that is 0, 2, the run of three 4s, and 6, which makes 6. A column that breaks off
// gives nullopt rather than a partial count.
TEST(ObjectRows, CountsTheObjectsTheRowsMake) {
    const std::pair<std::vector<OptU>, std::optional<std::uint64_t>> cases[] = {
        {{}, 0},
        {{1, 1, 1, 3}, 0},
        {{0, 1, 1, 2, 4, 4, 4, 6, 5}, 6},  // make map, list, text (a run) and table
        {{4, 4, std::nullopt, 0}, 3},
    };
    for (const auto& [actions, made] : cases) {
        UlebWriter w;
        for (const auto& a : actions) w.append(a);
        const Bytes bytes = w.finish();
        std::vector<Column> columns;
        if (!bytes.empty()) columns.push_back(Column{op_col::kAction, bytes, {}, false});
        EXPECT_EQ(count_made_objects(columns), made);
    }
    const Bytes cut = from_hex("7e04");  // a literal of two with one value
    std::vector<Column> cut_columns;
    cut_columns.push_back(Column{op_col::kAction, cut, {}, false});
    EXPECT_EQ(count_made_objects(cut_columns), std::nullopt);
}

// Each value is stored as its difference from the previous non-null value, and nulls pass through
// as null runs. For 1,2,3,null,5,0 the differences are 1,1,1,null,2,-5: 0301 repeats 1 three
// times, 0001 is one null, and 7e 02 7b is a literal of 2 and -5.
TEST(Delta, EncodesDifferencesAndSkipsNulls) {
    DeltaWriter w;
    for (auto v : std::vector<std::optional<std::int64_t>>{1, 2, 3, std::nullopt, 5, 0})
        w.append(v);
    const Bytes encoded = w.finish();
    EXPECT_EQ(to_hex(encoded), "030100017e027b");
    auto decoded = read_all(DeltaReader(encoded));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (std::vector<std::optional<std::int64_t>>{1, 2, 3, std::nullopt, 5, 0}));

    // HEAD in a key counter column is the value 0.
    DeltaWriter head;
    // The writer starts from 0, so a first value of 0 is a difference of 0, written as a literal
    // of one.
    head.append(0);
    EXPECT_EQ(to_hex(head.finish()), "7f00");

    // Running sums beyond 64 bits are refused.
    Bytes overflow;
    // These values are read as RLE: -2 opens a literal of two differences, kI64Max and 1, and
    // their running sum passes kI64Max at the second.
    write_sleb(overflow, -2);
    write_sleb(overflow, kI64Max);
    write_sleb(overflow, 1);
    auto r = read_all(DeltaReader(overflow));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("out of range"), std::string::npos);
}

// Counts alternate false, true, false and so on, so a sequence that starts with true needs a
// leading count of zero, and an empty column has no counts.
TEST(Boolean, CountsAlternatingRunsStartingWithFalse) {
    const std::pair<std::vector<bool>, const char*> cases[] = {
        {{}, ""},
        {{false}, "01"},
        {{true}, "0001"},  // starts with true: a count of zero falses first
        {{false, false, true}, "0201"},
        {{true, true, false}, "000201"},
        {{false, true, false, true}, "01010101"},
    };
    for (const auto& [values, hex] : cases) {
        BooleanWriter w;
        for (bool v : values) w.append(v);
        const Bytes encoded = w.finish();
        EXPECT_EQ(to_hex(encoded), hex);
        auto decoded = read_all(BooleanReader(encoded));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, values) << hex;
    }
}

// A column written in pieces by separate writers, each absorbed into the first, comes out as the
// bytes one writer writes for the whole: runs, literals and null runs that cross a piece
// boundary, delta columns whose pieces each started from 0, booleans.
TEST(Absorb, PiecesJoinIntoTheSingleWritersBytes) {
    std::mt19937 rng(7);
    // Returns sorted cut offsets from 0 to n, splitting the values into one to five pieces;
    // repeated cuts give empty pieces, which absorb must take without changing the result.
    const auto split_points = [&](std::size_t n) {
        std::vector<std::size_t> cuts{0};
        const std::size_t pieces = 1 + rng() % 5;
        for (std::size_t k = 1; k < pieces; ++k) cuts.push_back(rng() % (n + 1));
        cuts.push_back(n);
        std::sort(cuts.begin(), cuts.end());
        return cuts;
    };
    for (int round = 0; round < 1000; ++round) {
        const std::size_t n = rng() % 40;
        // Values from a small alphabet, so that runs, singles and null runs all occur.
        std::vector<std::optional<std::uint64_t>> values;
        std::vector<bool> flags;
        for (std::size_t i = 0; i < n; ++i) {
            // r of 0, one draw in five, is null; the others map by r%3 onto 1, 2, 0, 1, so the
            // three values and nulls recur often enough to form runs.
            const auto r = rng() % 5;
            values.push_back(r == 0 ? std::nullopt : std::optional<std::uint64_t>(r % 3));
            flags.push_back(rng() % 3 == 0);
        }
        const auto cuts = split_points(n);
        SCOPED_TRACE("round " + std::to_string(round));

        UlebWriter whole_u, joined_u;
        StringWriter whole_s, joined_s;
        DeltaWriter whole_d, joined_d;
        BooleanWriter whole_b, joined_b;
        // Value v becomes v+1 copies of 'x', so equal values stay equal strings and the string
        // column gets the same run pattern.
        const auto as_string = [](std::optional<std::uint64_t> v) {
            return v ? std::optional<std::string>(std::string(*v + 1, 'x')) : std::nullopt;
        };
        // Maps 0, 1, 2 onto -5, 2, 9, so the differences are nonzero and of both signs. Each piece
        // writer takes its first difference from 0, so the joined bytes match only if that
        // difference is taken again against the earlier pieces' last value.
        const auto as_delta = [](std::optional<std::uint64_t> v) {
            return v ? std::optional<std::int64_t>(static_cast<std::int64_t>(*v * 7) - 5) : std::nullopt;
        };
        for (std::size_t i = 0; i < n; ++i) {
            whole_u.append(values[i]);
            whole_s.append(as_string(values[i]));
            whole_d.append(as_delta(values[i]));
            whole_b.append(flags[i]);
        }
        // Each piece gets fresh writers, which are moved into the joined ones in order; finish is
        // called only after every piece is absorbed.
        for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
            UlebWriter u;
            StringWriter st;
            DeltaWriter d;
            BooleanWriter b;
            for (std::size_t i = cuts[c]; i < cuts[c + 1]; ++i) {
                u.append(values[i]);
                st.append(as_string(values[i]));
                d.append(as_delta(values[i]));
                b.append(flags[i]);
            }
            joined_u.absorb(std::move(u));
            joined_s.absorb(std::move(st));
            joined_d.absorb(std::move(d));
            joined_b.absorb(std::move(b));
        }
        // Comparing hex makes a mismatch show as readable bytes in the failure message.
        EXPECT_EQ(to_hex(joined_u.finish()), to_hex(whole_u.finish()));
        EXPECT_EQ(to_hex(joined_s.finish()), to_hex(whole_s.finish()));
        EXPECT_EQ(to_hex(joined_d.finish()), to_hex(whole_d.finish()));
        EXPECT_EQ(to_hex(joined_b.finish()), to_hex(whole_b.finish()));
    }
}

// Strings are RLE values, each a uleb byte length followed by UTF-8 bytes. Here 7f 01 61 is a
// literal of "a", 00 01 is one null, and 02 02 c3a9 is a repeat of two "é".
TEST(StringColumn, EncodesLengthPrefixedUtf8AndRefusesInvalidUtf8) {
    StringWriter w;
    for (auto v : std::vector<std::optional<std::string>>{"a", std::nullopt, "é", "é"}) w.append(v);
    const Bytes encoded = w.finish();
    EXPECT_EQ(to_hex(encoded), "7f0161000102" "02c3a9");
    auto decoded = read_all(StringReader(encoded));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 4u);

    // Each bad input is one string in a literal: a byte never valid in UTF-8, an overlong two-byte
    // form, an encoded surrogate, a code point past U+10FFFF, and a two-byte sequence cut after
    // its lead byte.
    for (const char* bad : {"7f01ff", "7f02c0af", "7f03eda080", "7f04f4900000", "7f02c3"}) {
        const Bytes b = from_hex(bad);
        auto r = read_all(StringReader(b));
        EXPECT_FALSE(r) << bad;
    }
}

// encode_scalar returns a type code and raw bytes; the metadata is the raw length shifted left
// four bits with the code in the low four. Uint{300} has raw ac02, length 2, code 3, so 0x23; Uint
// max has ten raw bytes, giving 0xa3, written as uleb a301.
TEST(Values, EncodeEveryScalarKind) {
    struct Case {
        Scalar value;
        const char* meta_and_raw;
    };
    const Case cases[] = {
        {Null{}, "00"},
        {false, "01"},
        {true, "02"},
        {Uint{300}, "23 ac02"},
        {Uint{kU64Max}, "a301 ffffffffffffffffff01"},
        {std::int64_t{1}, "14 01"},
        {kI64Min, "a401 8080808080808080807f"},
        {1.5, "8501 000000000000f83f"},
        {std::string("é"), "26 c3a9"},
        {std::string(""), "06"},
        {ByteString{{0x00, 0xff}}, "27 00ff"},
        {Counter{-5}, "18 7b"},
        {Timestamp{1700000000000}, "69 80d095ffbc31"},
        {UnknownScalar{12, {1, 2}}, "2c 0102"},
    };
    for (const auto& c : cases) {
        auto [code, raw] = encode_scalar(c.value);
        Bytes meta;
        write_uleb(meta, raw.size() << 4 | code);
        meta.insert(meta.end(), raw.begin(), raw.end());
        EXPECT_EQ(to_hex(meta), to_hex(from_hex(c.meta_and_raw)));
        // Decoding the code and raw bytes must give back the same Scalar, including the unknown
        // code, whose bytes are kept as they were.
        auto back = decode_scalar(code, raw);
        ASSERT_TRUE(back) << c.meta_and_raw;
        EXPECT_EQ(*back, c.value) << c.meta_and_raw;
    }
}

// Value metadata goes in one RLE column and raw bytes in another. Here the metadata is a literal
// of the three entries 14, 16, 26 and a repeat of two 00 for the nulls, while raw holds 01, 68 and
// c3a9 end to end.
TEST(Values, ColumnPairRoundTripsAndChecksLengths) {
    ValueWriter w;
    const std::vector<Scalar> values{std::int64_t{1}, std::string("h"), std::string("é"), Null{}, Null{}};
    for (const auto& v : values) w.append(v);
    const Bytes meta = w.finish_meta();
    const Bytes raw = w.finish_raw();
    EXPECT_EQ(to_hex(meta), "7d14162602" "00");
    EXPECT_EQ(to_hex(raw), "0168c3a9");
    ValueReader r(meta, raw);
    std::vector<Scalar> back;
    while (!r.at_end()) back.push_back(*r.next());
    EXPECT_EQ(back, values);
    // raw_consumed confirms that the lengths in the metadata used up every raw byte, with none
    // left over.
    EXPECT_TRUE(r.raw_consumed());

    // Each pair is a type code with raw bytes that contradict it, and decode_scalar must name the
    // problem in its message.
    const std::pair<std::pair<std::uint8_t, const char*>, const char*> bad[] = {
        {{0, "00"}, "wrong length"},        // null with a byte
        {{2, "01"}, "wrong length"},        // true with a byte
        {{5, "00000000"}, "wrong length"},  // f64 of four bytes
        {{4, "0101"}, "wrong length"},      // an int followed by a stray byte
        {{3, "8000"}, "overlong"},
        {{8, "80"}, "truncated"},
        {{6, "ff"}, "UTF-8"},
    };
    for (const auto& [input, error] : bad) {
        const Bytes b = from_hex(input.second);
        auto v = decode_scalar(input.first, b);
        ASSERT_FALSE(v) << input.second;
        EXPECT_NE(v.error().message.find(error), std::string::npos) << v.error().message;
    }
    // 0x54 is length 5 with code 4, but only one raw byte is given, so next must fail rather than
    // read past the raw column.
    const Bytes short_meta = from_hex("7f54");  // an int of five bytes, one present
    const Bytes one = from_hex("01");
    ValueReader short_reader(short_meta, one);
    EXPECT_FALSE(short_reader.next());
}

// write_columns sorts by spec and drops empty columns. The metadata is a count followed by spec
// and length as uleb pairs, so spec 0x80 takes two bytes, 8001; the data is the columns
// concatenated in the same order.
TEST(ColumnSection, SortsOmitsEmptyAndWritesTwoByteSpecs) {
    Bytes meta, data;
    write_columns({{0x80, from_hex("7f00")}, {0x42, from_hex("7f01")}, {0x15, {}}, {0x34, from_hex("01")}},
                  std::nullopt, meta, data);
    EXPECT_EQ(to_hex(meta), "03" "3401" "4202" "800102");
    EXPECT_EQ(to_hex(data), "01" "7f01" "7f00");

    Reader r(meta);
    auto m = read_column_metadata(r);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 3u);
    EXPECT_EQ((*m)[2].spec, 0x80u);
    Reader d(data);
    // Here DEFLATE is not allowed and the inflate cap is 0, which is enough since no column is
    // deflated.
    auto cols = read_column_data(d, *m, false, 0);
    ASSERT_TRUE(cols);
    EXPECT_EQ(to_hex((*cols)[1].data()), "7f01");
    EXPECT_TRUE(d.at_end());
}

// With a threshold of 256, the 300-byte column is deflated and marked by bit 0x08 in its spec,
// while the two-byte column is stored as it is.
TEST(ColumnSection, DeflatesLargeColumnsOnlyWhereAllowed) {
    Bytes big(300, 0x7f);
    Bytes meta, data;
    write_columns({{0x57, big}, {0x56, from_hex("7f14")}}, 256, meta, data);
    Reader r(meta);
    auto m = read_column_metadata(r);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[0].spec, 0x56u);
    EXPECT_EQ((*m)[1].spec, 0x5fu);  // 0x57 with the DEFLATE bit
    EXPECT_LT((*m)[1].length, 300u);

    Reader d1(data);
    // With DEFLATE allowed, the column is inflated and given back under its spec without the bit.
    auto cols = read_column_data(d1, *m, true, 1 << 20);
    ASSERT_TRUE(cols);
    EXPECT_EQ((*cols)[1].spec, 0x57u);
    EXPECT_EQ(Bytes((*cols)[1].data().begin(), (*cols)[1].data().end()), big);

    Reader d2(data);
    // With DEFLATE not allowed, the deflated column is refused and named by its spec as stored.
    auto refused = read_column_data(d2, *m, false, 1 << 20);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("0x5f"), std::string::npos);
}

// Columns large enough to be inflated on several threads: each comes back whole and in its
// place; a bad one is named as when they are taken in turn (the first in the section), and
// columns that fit the budget one by one but not together are refused.
TEST(ColumnSection, InflatesLargeColumnsTogether) {
    std::mt19937 rng(11);
    std::vector<ColumnOut> written;
    // Six columns, each 70000 bytes longer than the one before. The first two draw from only two
    // or three byte values and compress well, while the rest are random bytes. Their specs run
    // from 0x17 to 0x67.
    for (std::uint32_t k = 0; k < 6; ++k) {
        Bytes col(200000 + 70000 * k);
        for (auto& b : col) b = static_cast<std::uint8_t>(rng() % (k < 2 ? k + 2 : 256));
        written.push_back({(k + 1) << 4 | 7, col});
    }
    Bytes meta, data;
    write_columns(written, 256, meta, data, 1);
    Reader r(meta);
    auto m = read_column_metadata(r);
    ASSERT_TRUE(m);
    std::size_t stored = 0, total = 0;
    for (const ColumnMeta& c : *m) {
        // Every column is past the threshold, so every one must carry the DEFLATE bit.
        ASSERT_TRUE(c.spec & kDeflateBit);
        stored += c.length;
    }
    for (const ColumnOut& c : written) total += c.data.size();
    ASSERT_GE(stored, std::size_t{1} << 20);  // enough for the threads

    Reader d(data);
    // The cap is exactly the sum of the inflated sizes, so it passes here, while total - 1 fails
    // below even though each column alone fits under it.
    auto cols = read_column_data(d, *m, true, total);
    ASSERT_TRUE(cols) << cols.error().message;
    ASSERT_EQ(cols->size(), written.size());
    for (std::size_t k = 0; k < written.size(); ++k) {
        EXPECT_EQ((*cols)[k].spec, written[k].spec);
        const auto bytes = (*cols)[k].data();
        EXPECT_TRUE(
            std::equal(bytes.begin(), bytes.end(), written[k].data.begin(), written[k].data.end()))
            << k;
    }
    EXPECT_TRUE(d.at_end());

    Reader over(data);
    auto refused = read_column_data(over, *m, true, total - 1);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("inflate to more than"), std::string::npos)
        << refused.error().message;

    // The second and the fifth column's streams broken: the second is named.
    Bytes broken = data;
    std::size_t at = 0;
    // at walks the data by each column's stored length to find where each stream starts. Index 1
    // is spec 0x27, stored as 0x2f, and it must be reported ahead of index 4.
    for (std::size_t k = 0; k < m->size(); ++k) {
        if (k == 1 || k == 4) broken[at] = 0xff;  // a reserved block type
        at += (*m)[k].length;
    }
    Reader b(broken);
    auto bad = read_column_data(b, *m, true, total);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("column 0x2f: invalid DEFLATE stream"), std::string::npos)
        << bad.error().message;

    // Cut short in the last column: the columns before it are fine, and the cut is reported.
    Reader cut(std::span<const std::uint8_t>(data).first(data.size() - 1));
    auto truncated = read_column_data(cut, *m, true, total);
    ASSERT_FALSE(truncated);
    EXPECT_NE(truncated.error().message.find("0x6f is truncated"), std::string::npos)
        << truncated.error().message;
}

// Specs must rise strictly. 0x15 followed by 0x1d is refused, so order is judged with the DEFLATE
// bit cleared. 8080808010 decodes to 0x10 shifted left by 28, that is 2^32, and is refused as out
// of range. "05 1501" claims five columns where one is present.
TEST(ColumnSection, RefusesBadMetadata) {
    const std::pair<const char*, const char*> cases[] = {
        {"02 4201 1501", "out of order"},
        {"02 1501 1501", "out of order"},
        {"02 1501 1d01", "out of order"},  // the same column twice, once with the DEFLATE bit
        {"01 8080808010 00", "out of range"},
        {"05 1501", "exceeds"},
        {"01 15 80", "truncated"},
    };
    for (auto [hex, error] : cases) {
        const Bytes b = from_hex(hex);
        Reader r(b);
        auto m = read_column_metadata(r);
        ASSERT_FALSE(m) << hex;
        EXPECT_NE(m.error().message.find(error), std::string::npos) << hex << ": " << m.error().message;
    }
    // One column, 0x15, with a stated length of 5, while only three data bytes follow.
    const Bytes meta_bytes = from_hex("01 1505");
    Reader mr(meta_bytes);
    auto m = read_column_metadata(mr);
    ASSERT_TRUE(m);
    const Bytes short_data = from_hex("7f0161");
    Reader dr(short_data);
    auto cols = read_column_data(dr, *m, false, 0);
    ASSERT_FALSE(cols);
    EXPECT_NE(cols.error().message.find("0x15 is truncated"), std::string::npos);
}

// The 14 bytes are four of magic, four of checksum, the type byte, a one-byte length 04, and the
// four zero bytes of the contents.
TEST(Chunk, EmptyDocumentIsFourteenExactBytes) {
    const Bytes empty = write_chunk(0, Bytes{0, 0, 0, 0});
    EXPECT_EQ(to_hex(empty), "856f4a83b81a9544000400000000");
    auto c = read_chunk(empty);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->type, 0);
    EXPECT_EQ(c->size, 14u);
    EXPECT_EQ(to_hex(c->contents()), "00000000");
}

TEST(Chunk, ReadsConsecutiveChunksAndRefusesDamage) {
    // A chunk with two content bytes is 12 bytes long, and its size lets the reader step to the
    // chunk that follows.
    Bytes two = write_chunk(1, from_hex("0102"));
    const Bytes second = write_chunk(0, Bytes{0, 0, 0, 0});
    two.insert(two.end(), second.begin(), second.end());
    auto first = read_chunk(two);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 12u);
    auto next = read_chunk(std::span(two).subspan(first->size));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, 0);

    const Bytes good = write_chunk(1, from_hex("0102"));
    struct Case {
        const char* name;
        Bytes input;
        const char* error;
    };
    // Copies the good chunk and changes one byte: offset 4 lies in the checksum, 8 is the type and
    // 10 the first content byte. Changes to the type or contents also show as checksum errors, so
    // the checksum covers them.
    auto with = [&](std::size_t at, std::uint8_t b) {
        Bytes x = good;
        x[at] = b;
        return x;
    };
    // 8200 is the length 2 in an overlong form, refused even though two content bytes follow it.
    const Case cases[] = {
        {"wrong magic", with(0, 0x86), "wrong magic"},
        {"checksum", with(4, good[4] ^ 1), "checksum"},
        {"content byte", with(10, 0x09), "checksum"},
        {"type", with(8, 0x00), "checksum"},
        {"short header", Bytes(good.begin(), good.begin() + 7), "truncated chunk header"},
        {"no length", Bytes(good.begin(), good.begin() + 9), "chunk length"},
        {"short contents", Bytes(good.begin(), good.end() - 1), "truncated chunk"},
        {"overlong length", from_hex("856f4a83 00000000 01 8200 0102"), "overlong"},
        {"empty", Bytes{}, "truncated chunk header"},
    };
    for (const auto& c : cases) {
        auto r = read_chunk(c.input);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.name << ": " << r.error().message;
    }
}

// sha256 takes a list of spans and hashes them as one message, so the split input must give the
// same digest as the whole.
TEST(Sha256, MatchesTheStandardVector) {
    const std::string abc = "abc";
    const auto* p = reinterpret_cast<const std::uint8_t*>(abc.data());
    EXPECT_EQ(to_hex(sha256({std::span(p, 3)})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256({std::span(p, 1), std::span(p + 1, 2)}), sha256({std::span(p, 3)}));
}

// Bytes below 16 make the data compressible, so the packed form must be smaller than the input.
TEST(Deflate, RoundTripsAndRefusesBadStreams) {
    std::mt19937 rng(7);
    Bytes data(100000);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 16);
    const Bytes packed = deflate_raw(data);
    EXPECT_LT(packed.size(), data.size());
    auto back = inflate_raw(packed, data.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
    // Empty input must round-trip with a limit of 0.
    EXPECT_TRUE(inflate_raw(deflate_raw(Bytes{}), 0));

    // Compressed in pieces (an empty one among them) and joined: one stream of the same data.
    Bytes pieces;
    const std::size_t cuts[] = {0, 1, 30000, 30000, 71111, data.size()};
    for (std::size_t k = 0; k + 1 < std::size(cuts); ++k) {
        // Each piece is compressed on its own, and the last argument is true only for the final
        // piece. Because cuts holds 30000 twice, one piece is empty, and the joined bytes must
        // still inflate as one stream.
        const Bytes piece = deflate_raw_piece(std::span(data).subspan(cuts[k], cuts[k + 1] - cuts[k]), 1,
                                              k + 2 == std::size(cuts));
        pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    auto joined = inflate_raw(pieces, data.size());
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_EQ(*joined, data);

    struct Case {
        const char* name;
        Bytes input;
        std::size_t max;
        const char* error;
    };
    // A single zero byte after a complete stream must be refused as trailing data.
    Bytes trailing = packed;
    trailing.push_back(0);
    const Case cases[] = {
        {"over the limit", packed, data.size() - 1, "exceeds"},
        {"truncated", Bytes(packed.begin(), packed.begin() + packed.size() / 2), data.size(), "truncated"},
        {"trailing bytes", trailing, data.size(), "after the end"},
        {"garbage", from_hex("ffffffff"), 100, "invalid"},
        {"empty", Bytes{}, 100, "truncated"},
    };
    for (const auto& c : cases) {
        auto r = inflate_raw(c.input, c.max);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.name << ": " << r.error().message;
        // inflate_raw_grown must fail in the same cases with the very same message.
        auto grown = inflate_raw_grown(c.input, c.max);
        ASSERT_FALSE(grown) << c.name;
        EXPECT_EQ(grown.error().message, r.error().message) << c.name;
    }
    // Into a buffer grown by realloc: the same bytes, at the limit exactly too.
    for (const Bytes* input : std::initializer_list<const Bytes*>{&packed, &pieces}) {
        auto grown = inflate_raw_grown(*input, data.size());
        ASSERT_TRUE(grown) << grown.error().message;
        const std::span<const std::uint8_t> bytes = *grown;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin(), data.end()));
    }
    // Streams sharing a budget: the first fits it exactly and leaves nothing; the next is
    // stopped with the budget marked spent, after holding no more than the byte that shows it.
    InflateBudget budget(data.size());
    auto first = inflate_raw_grown(packed, data.size(), &budget);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(budget.left.load(), 0u);
    EXPECT_FALSE(budget.spent.load());
    auto second = inflate_raw_grown(packed, data.size(), &budget);
    ASSERT_FALSE(second);
    EXPECT_TRUE(budget.spent.load());
    auto third = inflate_raw_grown(from_hex("0300"), 100, &budget);  // empty, but the budget is spent
    EXPECT_FALSE(third);
}

}  // namespace
}  // namespace automerge_doc::codec
