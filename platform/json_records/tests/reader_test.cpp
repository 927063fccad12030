// The byte-level reader: positions, the texts of malformed input, numbers and strings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json_records/error.h"
#include "json_records/reader.h"
#include "json_records/records.h"
#include "json_records/writer.h"

namespace json_records {
namespace {

struct Case {
    std::string input;
    std::string expected;  // error text
};

// Turns a successful read into the word "accepted" and a failed one into its error text, so each
// case is one comparison of strings.
template <class T>
std::string error_of(const std::string& input) {
    auto r = from_json<T>(input);
    if (r) return "accepted";
    return r.error().text();
}

TEST(ReaderPosition, LinesCountFromOneColumnsCountBytesOnTheLine) {
    // An error found at the end of the input sits after the last byte; one found by looking
    // at a byte counts that byte as read.
    EXPECT_EQ(error_of<std::string>(""), "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(error_of<std::string>(" \n  "), "EOF while parsing a value at line 2 column 2");
    EXPECT_EQ(error_of<std::string>("\n\n  x"), "expected value at line 3 column 3");
    // Columns count bytes, not characters. The quote, two non-ASCII bytes and the closing quote
    // fill columns 1 to 4, the space is 5 and the refused x is 6.
    EXPECT_EQ(error_of<std::string>("\"\xc3\xa9\" x"), "trailing characters at line 1 column 6");
    EXPECT_EQ(error_of<std::uint64_t>("\n  -1"), "invalid value: integer `-1`, expected u64 at line 2 column 4");
}

TEST(ReaderSyntax, MalformedInputIsNamedWhereReadingStopped) {
    // A column points at the byte that stopped reading. In "[1,]" that is the bracket at 4, in
    // "[01]" the digit after a leading zero at 3, and in "[1e400]" the last digit at 6. At the end
    // of input the column points past the last byte.
    const Case cases[] = {
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1] 2", "trailing characters at line 1 column 5"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"[nul", "EOF while parsing a value at line 1 column 4"},
        {"[01]", "invalid number at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"[1e]", "invalid number at line 1 column 4"},
        {"[-]", "invalid number at line 1 column 3"},
        {"[1.", "EOF while parsing a value at line 1 column 3"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {"[x]", "expected value at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<std::vector<std::uint64_t>>(c.input), c.expected) << c.input;
}

TEST(ReaderStrings, EscapesAndTheirFaults) {
    EXPECT_EQ(*from_json<std::string>(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"),
              "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
    const Case cases[] = {
        {R"("a\q")", "invalid escape at line 1 column 4"},
        {R"("a\u12x4")", "invalid escape at line 1 column 7"},
        {R"("a\u12")", "EOF while parsing a string at line 1 column 7"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<std::string>(c.input), c.expected) << c.input;
}

// A record with one text field, so every other key in the tests below is one it does not know.
struct Probe {
    std::string s;
    bool operator==(const Probe&) const = default;
};

}  // namespace

// Form is specialized in json_records itself, outside the unnamed namespace, because an explicit
// specialization must be declared in a namespace enclosing the template.
template <>
struct Form<Probe> {
    static constexpr auto layout = record<Probe>("Probe", field("s", &Probe::s));
};

namespace {

TEST(ReaderSkipping, SkippedValuesAreCheckedForFormOnly) {
    // Keys the record does not know are skipped; their values must still be well formed, but
    // their numbers are not converted and their texts not decoded.
    EXPECT_TRUE(from_json<Probe>("{\"x\":[1e400,\"\\udc00\",\"\xff\",{\"a\":[]}],\"s\":\"v\"}"));
    // Inside a skipped value a trailing comma is reported as "expected value" or "key must be a
    // string". In the record's own object it is reported as "trailing comma".
    const Case cases[] = {
        {R"({"x":"a	b"})", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {R"({"x":[1,]})", "expected value at line 1 column 9"},
        {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
        {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
        {R"({"x":{"a":1 "b"}})", "expected `,` or `}` at line 1 column 13"},
        {R"({"x":{"a":1,)", "EOF while parsing an object at line 1 column 12"},
        {R"({"x":01})", "invalid number at line 1 column 7"},
        {R"({"s":"v",})", "trailing comma at line 1 column 10"},
        {R"({"s" "v"})", "expected `:` at line 1 column 6"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"s":"v")", "EOF while parsing an object at line 1 column 8"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Probe>(c.input), c.expected) << c.input;
}

TEST(ReaderDepth, NestingStopsAtTheLimit) {
    // The record's own object is the first level.
    auto nested = [](int levels) {
        // Wraps `levels` nested empty lists in the value of x, followed by the known key s.
        return "{\"x\":" + std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']') + ",\"s\":\"v\"}";
    };
    // The record's object plus kMaxDepth - 1 lists make exactly kMaxDepth levels.
    EXPECT_TRUE(from_json<Probe>(nested(kMaxDepth - 1)));
    // Column 133 is the five bytes of {"x": plus 128 brackets. The error falls on the bracket that
    // opens the first level past the limit, which matches only while kMaxDepth is 128.
    EXPECT_EQ(error_of<Probe>(nested(kMaxDepth)), "recursion limit exceeded at line 1 column 133");
    // Deep input far past the limit is refused as quickly, without exhausting anything.
    EXPECT_EQ(error_of<Probe>(nested(100000)), "recursion limit exceeded at line 1 column 133");
}

TEST(ReaderNumbers, IntegersMustFitTheirWidth) {
    EXPECT_EQ(*from_json<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(*from_json<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(*from_json<std::uint32_t>("4294967295"), 4294967295u);
    // A negative integer is a wrong value for u64. By contrast -0, a fraction, any exponent and a
    // number past the u64 maximum are classed as floating point, so they are a wrong type.
    const Case u64_cases[] = {
        {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
        {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
        {"\"1\"", "invalid type: string \"1\", expected u64 at line 1 column 3"},
        {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
        {"null", "invalid type: null, expected u64 at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected u64 at line 1 column 0"},
        {"{}", "invalid type: map, expected u64 at line 1 column 0"},
    };
    for (const auto& c : u64_cases) EXPECT_EQ(error_of<std::uint64_t>(c.input), c.expected) << c.input;
    // Past the u32 maximum the number is still an integer, so it is a wrong value rather than a
    // wrong type.
    EXPECT_EQ(error_of<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    // One past the i64 maximum still fits u64 and stays an integer. One below the i64 minimum fits
    // neither and becomes floating point.
    EXPECT_EQ(error_of<std::int64_t>("9223372036854775808"),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(error_of<std::int64_t>("-9223372036854775809"),
              "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20");
    // An exponent too small underflows to 0.0 instead of failing as out of range, unlike 1e400.
    EXPECT_EQ(error_of<std::int64_t>("1e-400"), "invalid type: floating point `0.0`, expected i64 at line 1 column 6");
}

TEST(Wording, FloatsAndQuotedTexts) {
    // Integral values keep ".0". These cases put the switch to exponent form between 0.00001 and
    // 1e-7, and between sixteen and seventeen integer digits, with no plus sign or padding in the
    // exponent.
    EXPECT_EQ(format_float(1.0), "1.0");
    EXPECT_EQ(format_float(-0.0), "-0.0");
    EXPECT_EQ(format_float(0.1), "0.1");
    EXPECT_EQ(format_float(0.00001), "0.00001");
    EXPECT_EQ(format_float(1e-7), "1e-7");
    EXPECT_EQ(format_float(123456789012345680.0), "1.2345678901234568e17");
    EXPECT_EQ(format_float(1e16), "1e16");
    EXPECT_EQ(format_float(1234567890123456.0), "1234567890123456.0");
    EXPECT_EQ(format_float(1.5e300), "1.5e300");
    EXPECT_EQ(quote_debug("a\"b\\c\n\t\r"), R"("a\"b\\c\n\t\r")");
    EXPECT_EQ(quote_debug(std::string("\0\x01\x7f", 3)), R"("\0\u{1}\u{7f}")");
    // Printable non-ASCII stays; combining, invisible and unassigned characters are escaped.
    EXPECT_EQ(quote_debug("\xc3\xa9\xf0\x9f\x98\x80"), "\"\xc3\xa9\xf0\x9f\x98\x80\"");
    EXPECT_EQ(quote_debug("e\xcc\x81\xe2\x80\x8b"), R"("e\u{301}\u{200b}")");
    // One name stands alone, two are joined by "or", and three or more follow "one of".
    EXPECT_EQ(one_of({"A"}, "variants"), "`A`");
    EXPECT_EQ(one_of({"A", "B"}, "variants"), "`A` or `B`");
    EXPECT_EQ(one_of({"A", "B", "C"}, "variants"), "one of `A`, `B`, `C`");
}

TEST(Writer, CompactWithMinimalEscapes) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.u64(18446744073709551615u);
    // Written as an expression because 9223372036854775808 does not fit int64 before the minus
    // applies.
    w.i64(-9223372036854775807 - 1);
    w.boolean(false);
    w.null();
    w.string(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 16));
    w.end_array();
    w.key("b");
    w.begin_object();
    w.end_object();
    w.end_object();
    EXPECT_EQ(out, "{\"a\":[18446744073709551615,-9223372036854775808,false,null,"
                   "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"],\"b\":{}}");
}

}  // namespace
}  // namespace json_records
