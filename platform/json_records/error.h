// Errors of the typed JSON reader, and the wording helpers every record form shares, so that
// each message text is built in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace json_records {

// A reading error: the message and, when known, the line (from 1) and column (bytes from the
// start of the line) at which reading stopped. `line` 0 means no position yet.
struct Error {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // "{message} at line {line} column {column}", or the bare message without a position.
    std::string text() const;

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = welm::Expected<T, Error>;

// The value met where another was expected, worded for "invalid type: {}, expected {}".
struct Unexpected {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, Str, Seq, Map, UnitVariant };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view str;

    static Unexpected null() { return {}; }
    static Unexpected of_bool(bool b) { Unexpected x; x.kind = Kind::Bool; x.boolean = b; return x; }
    static Unexpected of_unsigned(std::uint64_t v) { Unexpected x; x.kind = Kind::Unsigned; x.u = v; return x; }
    static Unexpected of_signed(std::int64_t v) { Unexpected x; x.kind = Kind::Signed; x.i = v; return x; }
    static Unexpected of_float(double v) { Unexpected x; x.kind = Kind::Float; x.f = v; return x; }
    static Unexpected of_str(std::string_view s) { Unexpected x; x.kind = Kind::Str; x.str = s; return x; }
    static Unexpected seq() { Unexpected x; x.kind = Kind::Seq; return x; }
    static Unexpected map() { Unexpected x; x.kind = Kind::Map; return x; }
    static Unexpected unit_variant() { Unexpected x; x.kind = Kind::UnitVariant; return x; }

    // "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"",
    // "sequence", "map", "unit variant".
    std::string describe() const;
};

// Message texts.
std::string invalid_type(const Unexpected& got, std::string_view expected);
std::string invalid_value(const Unexpected& got, std::string_view expected);
std::string invalid_length(std::size_t len, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, const std::vector<std::string_view>& expected);
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& expected);

// The list of allowed names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no
// fields" / "there are no variants" when empty (`what` is "fields" or "variants").
std::string one_of(const std::vector<std::string_view>& names, std::string_view what);

// "struct Mention with 4 elements", "... with 1 element": the count worded after a name.
std::string with_elements(std::string_view expecting, std::size_t count);

// The shortest text that reads back as the same double, in the reader's float style
// ("1.0", "0.001", "1e-7", "1.8446744073709552e19").
std::string format_float(double value);

// A text in double quotes for diagnostic output and error messages, with the escapes of the
// debug style: \" \\ \n \r \t \0, and \u{..} for other control, unprintable and combining
// characters. Invalid UTF-8 never reaches here (the reader refuses it).
std::string quote_debug(std::string_view text);

}  // namespace json_records
