/*
 * Builds every message text of the typed JSON reader: a positioned error text, descriptions of the
 * value met, and the wordings for type, value, length, field and variant mismatches. describe
 * passes floats to format_float and strings to quote_debug, so a value from the input looks the
 * same in every message. unknown_field and unknown_variant word their allowed names through
 * one_of.
 */
#include "json_records/error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "utf8/utf8.h"

namespace json_records {

namespace {

// Inclusive code point ranges. The binary search in escaped_in_debug needs them sorted by first
// code point and not overlapping.
constexpr std::pair<char32_t, char32_t> kDebugEscapes[] = {
#include "json_records/debug_escapes.inc"
};

bool escaped_in_debug(char32_t cp) {
    // upper_bound finds the first range that starts above cp. The range just before it is the only
    // one that can hold cp; when there is none, cp lies below every range.
    auto it = std::upper_bound(std::begin(kDebugEscapes), std::end(kDebugEscapes), cp,
                               [](char32_t c, const auto& range) { return c < range.first; });
    if (it == std::begin(kDebugEscapes)) return false;
    --it;
    return cp >= it->first && cp <= it->second;
}

}  // namespace

std::string Error::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Unexpected::describe() const {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
        case Kind::Signed: return "integer `" + std::to_string(i) + "`";
        case Kind::Float: return "floating point `" + format_float(f) + "`";
        case Kind::Str: return "string " + quote_debug(str);
        case Kind::Seq: return "sequence";
        case Kind::Map: return "map";
        case Kind::UnitVariant: return "unit variant";
    }
    // Reached only for a kind value outside the enumerators.
    return "null";
}

std::string invalid_type(const Unexpected& got, std::string_view expected) {
    return "invalid type: " + got.describe() + ", expected " + std::string(expected);
}

std::string invalid_value(const Unexpected& got, std::string_view expected) {
    return "invalid value: " + got.describe() + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t len, std::string_view expected) {
    return "invalid length " + std::to_string(len) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) {
    return "duplicate field `" + std::string(name) + "`";
}

std::string unknown_field(std::string_view name, const std::vector<std::string_view>& expected) {
    // The empty case is worded here because one_of's empty text would read "expected there are no
    // fields".
    if (expected.empty()) return "unknown field `" + std::string(name) + "`, there are no fields";
    return "unknown field `" + std::string(name) + "`, expected " + one_of(expected, "fields");
}

std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
    if (expected.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
    return "unknown variant `" + std::string(name) + "`, expected " + one_of(expected, "variants");
}

std::string one_of(const std::vector<std::string_view>& names, std::string_view what) {
    auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    // For example {a} gives `a`, {a, b} gives `a` or `b`, and {a, b, c} gives one of `a`, `b`,
    // `c`.
    switch (names.size()) {
        case 0: return "there are no " + std::string(what);
        case 1: return tick(names[0]);
        case 2: return tick(names[0]) + " or " + tick(names[1]);
        default: break;
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += tick(names[i]);
    }
    return out;
}

std::string with_elements(std::string_view expecting, std::size_t count) {
    // with_elements("tuple", 1) gives "tuple with 1 element"; a count of 3 gives "tuple with 3
    // elements".
    return std::string(expecting) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    // The sign is written first and only the magnitude is formatted, so -0.0 becomes "-0.0" and
    // -1.5 becomes "-1.5".
    if (std::signbit(value)) {
        out = "-";
        value = -value;
    }
    if (value == 0) return out + "0.0";
    // Shortest round-trip digits and the decimal exponent of the first one.
    char buf[64];
    // Scientific to_chars without a precision gives the shortest digits that read back as the same
    // double, such as "1.5e+00" or "1e-03". atoi below accepts the explicit plus sign.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
    const int k = kk - length;
    // A whole number of up to 16 digits: 100 gives digits "1", kk 3 and k 2, so the text is "1" +
    // "00" + ".0" = "100.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string quote_debug(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        // The text is valid UTF-8: the reader checked it.
        const char32_t cp = welm::utf8::decode_at(text, i);
        // sequence_length steps over every byte of the code point, so start..i spans exactly its
        // encoding and unescaped characters are copied byte for byte.
        i += welm::utf8::sequence_length(text, i);
        switch (cp) {
            case U'\0': out += "\\0"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\r': out += "\\r"; continue;
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            default: break;
        }
        if (escaped_in_debug(cp)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
            out += hex;
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

}  // namespace json_records
