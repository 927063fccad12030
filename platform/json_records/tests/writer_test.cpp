/*
 * Checks the writer against the reader. Content read whole is written back as compact text, each
 * finite double written by f64 reads back as the same value, and non-finite doubles become null.
 */
#include "json_records/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "json_records/reader.h"

namespace json_records {
namespace {

// A value read whole is written back as the compact text it came from.
TEST(WriteContent, WritesBackWhatWasRead) {
    const std::string compact =
        R"({"b":true,"a":[1,-2,0.5,"t\"\n",null,{}],"n":18446744073709551615,"e":[],"z":-9223372036854775808})";
    // The spaced text differs only in white space and in writing 0.5 as 5e-1. Both must yield the
    // compact text, with keys in their read order.
    const std::string spaced =
        R"( { "b" : true, "a" : [ 1 , -2, 5e-1, "t\"\n", null, { } ], "n": 18446744073709551615, "e": [],
            "z": -9223372036854775808 } )";
    for (const std::string& text : {compact, spaced}) {
        Reader r(text);
        Content content;
        ASSERT_TRUE(r.parse_content(content) && r.end()) << text;
        std::string out;
        Writer w(out);
        write_content(w, content);
        EXPECT_EQ(out, compact);
    }
}

TEST(WriterF64, ShortestTextThatReadsBackAndNullWhereJsonHasNoNumber) {
    for (const double value : {0.1, -2.5, 1e300, 5e-324, 123456789.0, 1.0 / 3.0}) {
        std::string out;
        Writer(out).f64(value);
        Reader r(out);
        Number number;
        // parse_whitespace runs first and must stop on the first byte written, so parse_number
        // starts at the number.
        ASSERT_EQ(r.parse_whitespace(), static_cast<unsigned char>(out[0]));
        ASSERT_TRUE(r.parse_number(number)) << out;
        // A whole double such as 123456789.0 may come back as an integer kind, so every kind is
        // converted to double before the comparison.
        const double back = number.kind == Number::Kind::F64   ? number.f
                            : number.kind == Number::Kind::I64 ? static_cast<double>(number.i)
                                                               : static_cast<double>(number.u);
        EXPECT_EQ(back, value) << out;
    }
    for (const double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
        std::string out;
        Writer w(out);
        w.begin_array();
        w.f64(value);
        w.f64(1.5);
        w.end_array();
        EXPECT_EQ(out, "[null,1.5]");
    }
}

}  // namespace
}  // namespace json_records
