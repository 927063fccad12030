// The byte-level JSON reader under the record forms. It walks the input once, front to back,
// as the typed layer asks for each value, so every error names the position where reading
// stopped: lines count from 1, columns count bytes from the start of the line, and a fault
// found by looking at the next byte counts that byte as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_records/error.h"

namespace json_records {

// Arrays and objects nest at most this deep; one level more is "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

// A number as the reader classifies it: non-negative integers that fit 64 bits are unsigned,
// negative ones that fit are signed, everything else (fractions, exponents, "-0", integers too
// large) is a double.
struct Number {
    enum class Kind : std::uint8_t { U64, I64, F64 };
    Kind kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    Unexpected unexpected() const;
};

// A value held whole, for records whose shape is known only after a later key (tagged unions
// whose tag may stand anywhere in the object).
struct Content {
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Seq, Map };
    Kind kind = Kind::Null;
    bool boolean = false;
    Number number;
    std::string string;
    std::vector<Content> seq;
    // An object's members in order: keys[i] holds values[i].
    std::vector<std::string> keys;
    std::vector<Content> values;

    Unexpected unexpected() const;
};

class Reader {
public:
    explicit Reader(std::string_view input);

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::string_view input() const { return input_; }
    std::size_t index() const { return index_; }

    // Skips white space; the next byte, or -1 at the end.
    int parse_whitespace();
    // The next byte without skipping anything, or -1 at the end.
    int peek() const { return index_ < input_.size() ? static_cast<unsigned char>(input_[index_]) : -1; }
    void eat() { ++index_; }

    // Failures. Each records the first error and returns false, so callers write
    // `return r.fail(...)`. `fail` places the error at the current index, `fail_peek` counts
    // the next byte as read, `fail_here_later` leaves the position to `fix_position`.
    bool fail(std::string message);
    bool fail_peek(std::string message);
    bool fail_unpositioned(std::string message);
    // Gives an error without position the current index.
    void fix_position();
    bool failed() const { return error_.has_value(); }
    const Error& error() const { return *error_; }

    // Scalars. `parse_string` and `ignore_string` start at the opening quote.
    bool parse_string(std::string& out);
    bool ignore_string();
    // After the first letter of true/false/null has been eaten.
    bool parse_ident(std::string_view rest);
    // At '-' or a digit.
    bool parse_number(Number& out);

    // Nesting: call before eating '[' or '{', and `leave` after the matching close.
    bool enter();
    void leave() { ++remaining_depth_; }

    // Lists: after '[' was eaten. `next_element` answers 1 when a value follows (the reader is
    // at its first byte), 0 at the closing bracket (not eaten), -1 on error.
    int next_element(bool& first);
    // Closes a list: eats ']' or records why not. When `report` is false an error is already
    // recorded and only the bytes are consumed as the reader would.
    bool end_seq(bool report = true);

    // Objects: after '{' was eaten. `next_key` answers 1 when a key follows (the reader is at
    // its opening quote), 0 at the closing brace (not eaten), -1 on error.
    int next_key(bool& first);
    bool parse_object_colon();
    bool end_map(bool report = true);

    // The error for a value of the wrong kind at the current position: scalars are read
    // first (so their own faults win), lists and objects are named without reading them.
    bool invalid_type_here(std::string_view expected);

    // Skips one value of any shape.
    bool ignore_value();
    // Reads one value of any shape.
    bool parse_content(Content& out);

    // After the top-level value: only white space may follow.
    bool end();

    // The reader's own typed reads; `expected` words the error for a value of another kind.
    bool read_string(std::string& out, std::string_view expected = "a string");
    bool read_bool(bool& out);
    bool read_u64(std::uint64_t& out);
    bool read_u32(std::uint32_t& out);
    bool read_i64(std::int64_t& out);
    // Unit (null), as the value of {"Name":null}.
    bool read_unit();
    // An identifier (a string compared with `names`): the index of the match, or -1 with
    // "unknown variant" recorded. `expected` words a value of another kind.
    int read_identifier(const std::vector<std::string_view>& names, std::string_view expected);

private:
    bool parse_integer(bool positive, Number& out);
    bool parse_number_tail(bool positive, std::uint64_t significand, Number& out);
    bool parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
    bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting_exp, double& out);
    bool parse_long_integer(bool positive, std::uint64_t significand, double& out);
    bool parse_decimal_overflow(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
    bool parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp, double& out);
    bool f64_from_parts(bool positive, std::uint64_t significand, std::int64_t exponent, double& out);
    bool ignore_integer();
    bool ignore_decimal();
    bool ignore_exponent();
    bool parse_escape(std::string& out);
    bool decode_hex_escape(std::uint16_t& out);
    bool ignore_escape();
    bool parse_content_inner(Content& out);
    bool read_number_for(std::string_view expected, Number& out);

    Error position_of(std::size_t i, std::string message) const;

    std::string_view input_;
    std::size_t index_ = 0;
    int remaining_depth_ = kMaxDepth + 1;
    std::optional<Error> error_;
};

// Counts how many elements remain, worded "1 element in sequence" / "N elements in sequence".
std::string expected_in_seq(std::size_t count);

}  // namespace json_records
