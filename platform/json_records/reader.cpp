/*
 * Reads JSON text byte by byte through one index into the input and keeps the first error it
 * records, with its line and column. Typed reads skip whitespace, look at the next byte and either
 * parse the value or word an "invalid type" message from what is there. parse_content builds a
 * generic Content tree, and ignore_value skips a value without building anything. Numbers become
 * U64, I64 or F64 through the parse_integer chain. Every step returns false after fail, fail_peek
 * or fail_unpositioned has set error_, so callers only pass the false along. Bracket depth is
 * spent through enter.
 */
#include "json_records/reader.h"

#include <array>
#include <cstdlib>
#include <limits>

#include "utf8/utf8.h"

namespace json_records {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// These bytes end the fast scan of a string: control bytes, the closing quote and the backslash.
// Bytes 0x80 and up pass, and UTF-8 is checked once the string is complete.
bool needs_escape(unsigned char b) { return b < 0x20 || b == '"' || b == '\\'; }

// Returns -1 for any byte that is not a hex digit; both letter cases count.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes a code point of at most 0x10FFFF as one to four bytes; for example 0xE9 becomes 0xC3
// 0xA9. parse_escape never passes a surrogate here.
void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// True when a * 10 + digit would not fit. The maximum is 18446744073709551615, so any a above
// 1844674407370955161 overflows, and an a equal to it overflows for a digit above 5.
bool overflows_u64(std::uint64_t a, std::uint64_t digit) {
    constexpr std::uint64_t c = std::numeric_limits<std::uint64_t>::max();
    return a >= c / 10 && (a > c / 10 || digit > c % 10);
}

// The same test against the 32-bit signed maximum, used for exponent digits.
bool overflows_i32(std::int32_t a, std::int32_t digit) {
    constexpr std::int32_t c = std::numeric_limits<std::int32_t>::max();
    return a >= c / 10 && (a > c / 10 || digit > c % 10);
}

// Powers of ten 1e0 ... 1e308, each the double nearest to the exact value.
const std::array<double, 309>& pow10_table() {
    // Filled once, on first use, by running strtod on the text "1eN".
    static const std::array<double, 309> table = [] {
        std::array<double, 309> t{};
        for (int i = 0; i <= 308; ++i) {
            std::string text = "1e" + std::to_string(i);
            t[static_cast<std::size_t>(i)] = std::strtod(text.c_str(), nullptr);
        }
        return t;
    }();
    return table;
}

}  // namespace

Unexpected Number::unexpected() const {
    switch (kind) {
        case Kind::U64: return Unexpected::of_unsigned(u);
        case Kind::I64: return Unexpected::of_signed(i);
        case Kind::F64: return Unexpected::of_float(f);
    }
    // Fallback for a kind outside the enumerators, as in Content::unexpected.
    return Unexpected::of_unsigned(u);
}

Unexpected Content::unexpected() const {
    switch (kind) {
        case Kind::Null: return Unexpected::null();
        case Kind::Bool: return Unexpected::of_bool(boolean);
        case Kind::Number: return number.unexpected();
        case Kind::String: return Unexpected::of_str(string);
        case Kind::Seq: return Unexpected::seq();
        case Kind::Map: return Unexpected::map();
    }
    return Unexpected::null();
}

// Gives "1 element in sequence" or, for example, "3 elements in sequence".
std::string expected_in_seq(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

Reader::Reader(std::string_view input) : input_(input) {}

Error Reader::position_of(std::size_t i, std::string message) const {
    Error e;
    e.message = std::move(message);
    e.line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < i; ++k) {
        if (input_[k] == '\n') {
            ++e.line;
            line_start = k + 1;
        }
    }
    e.column = i - line_start;
    return e;
}

bool Reader::fail(std::string message) {
    // Only the first error is kept. When a failure passes up through callers that call fail again,
    // the innermost message and position win.
    if (!error_) error_ = position_of(index_, std::move(message));
    return false;
}

bool Reader::fail_peek(std::string message) {
    // Positions just past the byte at index_, so the column counts that byte itself: in "[1 2]"
    // the unexpected '2' at offset 3 reports column 4. At the end of the input the position is
    // clamped to its size.
    if (!error_) error_ = position_of(std::min(input_.size(), index_ + 1), std::move(message));
    return false;
}

bool Reader::fail_unpositioned(std::string message) {
    if (!error_) error_ = Error{std::move(message), 0, 0};
    return false;
}

void Reader::fix_position() {
    // Gives an unpositioned error the reader's current position; an error that already has one is
    // left as it is.
    if (error_ && error_->line == 0) error_ = position_of(index_, std::move(error_->message));
}

// Returns the next non-whitespace byte as a value from 0 to 255 without consuming it, or -1 at the
// end, so a negative result always means end of input.
int Reader::parse_whitespace() {
    while (index_ < input_.size()) {
        char c = input_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++index_;
    }
    return -1;
}

bool Reader::enter() {
    // Each open bracket spends one unit of depth. Reaching 0 fails with the recursion limit before
    // the bracket is consumed.
    --remaining_depth_;
    if (remaining_depth_ == 0) return fail_peek(kRecursionLimit);
    return true;
}

// Matches the rest of a keyword after its first byte was eaten. "nul" fails with EOF, and "nulx"
// fails with expected ident at the byte that does not match.
bool Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (index_ >= input_.size()) return fail(kEofValue);
        char next = input_[index_++];
        if (next != expected) return fail(kExpectedIdent);
    }
    return true;
}

// ---- strings ----

bool Reader::decode_hex_escape(std::uint16_t& out) {
    // Fewer than four bytes are left, so moving the index to the end makes the EOF error point at
    // the end of the input.
    if (index_ + 4 > input_.size()) {
        index_ = input_.size();
        return fail(kEofString);
    }
    unsigned n = 0;
    // Each hex digit shifts the value four bits, so "00e9" gives 0xE9.
    for (int k = 0; k < 4; ++k) {
        int v = hex_value(static_cast<unsigned char>(input_[index_]));
        ++index_;
        if (v < 0) return fail(kInvalidEscape);
        n = (n << 4) + static_cast<unsigned>(v);
    }
    out = static_cast<std::uint16_t>(n);
    return true;
}

bool Reader::parse_escape(std::string& out) {
    if (index_ >= input_.size()) return fail(kEofString);
    char ch = input_[index_++];
    switch (ch) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return fail(kInvalidEscape);
    }
    std::uint16_t n1 = 0;
    if (!decode_hex_escape(n1)) return false;
    // A low surrogate cannot start a pair.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(kLoneSurrogate);
    // Neither half of a pair, so this is a code point of the basic plane and is written as it
    // stands.
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        push_utf8(out, n1);
        return true;
    }
    if (index_ >= input_.size()) return fail(kEofString);
    if (input_[index_] != '\\') {
        ++index_;
        return fail(kUnexpectedEndOfHex);
    }
    ++index_;
    if (index_ >= input_.size()) return fail(kEofString);
    if (input_[index_] != 'u') {
        ++index_;
        return fail(kUnexpectedEndOfHex);
    }
    ++index_;
    std::uint16_t n2 = 0;
    if (!decode_hex_escape(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneSurrogate);
    // The pair carries 20 bits above 0x10000: for D83D and DE00, (0x3D << 10) | 0x200 = 0xF600,
    // and adding 0x10000 gives 0x1F600.
    std::uint32_t cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000;
    push_utf8(out, cp);
    return true;
}

bool Reader::parse_string(std::string& out) {
    ++index_;  // the opening quote
    out.clear();
    // start marks the first byte not yet copied; each run of plain bytes is appended in one go
    // when a quote or backslash is reached.
    std::size_t start = index_;
    for (;;) {
        while (index_ < input_.size() && !needs_escape(static_cast<unsigned char>(input_[index_]))) ++index_;
        if (index_ == input_.size()) return fail(kEofString);
        char c = input_[index_];
        if (c == '"') {
            out.append(input_.substr(start, index_ - start));
            ++index_;
            // Escapes always produce valid UTF-8, so this check catches raw input bytes that do
            // not form valid sequences.
            if (!welm::utf8::is_valid(out)) return fail(kInvalidCodePoint);
            return true;
        }
        if (c == '\\') {
            out.append(input_.substr(start, index_ - start));
            ++index_;
            if (!parse_escape(out)) return false;
            start = index_;
            continue;
        }
        // A raw control byte. The index moves past it so the error's column counts it.
        ++index_;
        return fail(kControlCharacter);
    }
}

bool Reader::ignore_escape() {
    if (index_ >= input_.size()) return fail(kEofString);
    char ch = input_[index_++];
    switch (ch) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
        case 'u': {
            std::uint16_t ignored = 0;
            return decode_hex_escape(ignored);
        }
        default: return fail(kInvalidEscape);
    }
}

// Skips a string without copying it or checking its UTF-8; only escapes, control bytes and the end
// of input can fail.
bool Reader::ignore_string() {
    ++index_;  // the opening quote
    for (;;) {
        while (index_ < input_.size() && !needs_escape(static_cast<unsigned char>(input_[index_]))) ++index_;
        if (index_ == input_.size()) return fail(kEofString);
        char c = input_[index_];
        if (c == '"') {
            ++index_;
            return true;
        }
        if (c == '\\') {
            ++index_;
            if (!ignore_escape()) return false;
            continue;
        }
        return fail(kControlCharacter);
    }
}

// ---- numbers ----

bool Reader::parse_number(Number& out) {
    // A leading minus is consumed here, so parse_integer sees only digits and carries the sign as
    // a flag.
    if (peek() == '-') {
        eat();
        return parse_integer(false, out);
    }
    return parse_integer(true, out);
}

bool Reader::parse_integer(bool positive, Number& out) {
    if (index_ >= input_.size()) return fail(kEofValue);
    char next = input_[index_++];
    // A leading zero may not be followed by another digit, so "01" fails as an invalid number at
    // the '1'.
    if (next == '0') {
        int p = peek();
        if (p >= '0' && p <= '9') return fail_peek(kInvalidNumber);
        return parse_number_tail(positive, 0, out);
    }
    if (next >= '1' && next <= '9') {
        std::uint64_t significand = static_cast<std::uint64_t>(next - '0');
        for (;;) {
            int c = peek();
            if (c >= '0' && c <= '9') {
                auto digit = static_cast<std::uint64_t>(c - '0');
                // Past the u64 range the value becomes a double. In 18446744073709551616 the last
                // digit 6 overflows, so the 19 digits already held are kept and parse_long_integer
                // counts the rest.
                if (overflows_u64(significand, digit)) {
                    out.kind = Number::Kind::F64;
                    return parse_long_integer(positive, significand, out.f);
                }
                eat();
                significand = significand * 10 + digit;
            } else {
                return parse_number_tail(positive, significand, out);
            }
        }
    }
    // Anything else after an optional minus, such as a letter, is not a number.
    return fail(kInvalidNumber);
}

bool Reader::parse_number_tail(bool positive, std::uint64_t significand, Number& out) {
    int c = peek();
    if (c == '.') {
        out.kind = Number::Kind::F64;
        return parse_decimal(positive, significand, 0, out.f);
    }
    if (c == 'e' || c == 'E') {
        out.kind = Number::Kind::F64;
        return parse_exponent(positive, significand, 0, out.f);
    }
    // Non-negative integers without a fraction or exponent are U64.
    if (positive) {
        out.kind = Number::Kind::U64;
        out.u = significand;
        return true;
    }
    // The negation is done in unsigned arithmetic and reinterpreted. 9223372036854775808 becomes
    // INT64_MIN, which is negative and stays I64. 9223372036854775809 wraps to a positive value
    // and 0 stays 0, so both become doubles.
    auto neg = static_cast<std::int64_t>(0 - significand);  // two's complement wrap
    if (neg >= 0) {
        // "-0" and magnitudes past the signed range become doubles.
        out.kind = Number::Kind::F64;
        out.f = -static_cast<double>(significand);
    } else {
        out.kind = Number::Kind::I64;
        out.i = neg;
    }
    return true;
}

bool Reader::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
    eat();  // '.'
    for (;;) {
        int c = peek();
        if (c < '0' || c > '9') break;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Fraction digits that no longer fit go to parse_decimal_overflow. The exponent counts
        // only the digits kept: 1.25 ends with significand 125 and exponent -2.
        if (overflows_u64(significand, digit)) return parse_decimal_overflow(positive, significand, exponent, out);
        eat();
        significand = significand * 10 + digit;
        exponent -= 1;
    }
    // When the integer part was read whole, an exponent still at 0 means no digit followed the
    // point. "1." then fails as an invalid number, or with EOF if the input ends there.
    if (exponent == 0) {
        if (peek() >= 0) return fail_peek(kInvalidNumber);
        return fail_peek(kEofValue);
    }
    int c = peek();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
    return f64_from_parts(positive, significand, exponent, out);
}

bool Reader::parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting_exp, double& out) {
    eat();  // 'e'
    bool positive_exp = true;
    if (peek() == '+') {
        eat();
    } else if (peek() == '-') {
        eat();
        positive_exp = false;
    }
    // At least one exponent digit must follow the optional sign: "1e" fails with EOF and "1e+x" as
    // an invalid number.
    if (index_ >= input_.size()) return fail(kEofValue);
    char next = input_[index_++];
    if (next < '0' || next > '9') return fail(kInvalidNumber);
    std::int32_t exp = next - '0';
    for (;;) {
        int c = peek();
        if (c < '0' || c > '9') break;
        eat();
        std::int32_t digit = c - '0';
        // An exponent beyond the 32-bit range decides the result without its exact value;
        // parse_exponent_overflow handles it.
        if (overflows_i32(exp, digit)) return parse_exponent_overflow(positive, significand == 0, positive_exp, out);
        exp = exp * 10 + digit;
    }
    // The sum is taken in 64 bits so it cannot overflow. For "1.5e3" the starting exponent is -1
    // and exp is 3, giving 15 * 10^2 = 1500.
    std::int64_t final_exp = positive_exp ? static_cast<std::int64_t>(starting_exp) + exp
                                          : static_cast<std::int64_t>(starting_exp) - exp;
    // Saturate to the 32-bit range as the exponent arithmetic does.
    if (final_exp > std::numeric_limits<std::int32_t>::max()) final_exp = std::numeric_limits<std::int32_t>::max();
    if (final_exp < std::numeric_limits<std::int32_t>::min()) final_exp = std::numeric_limits<std::int32_t>::min();
    return f64_from_parts(positive, significand, final_exp, out);
}

// Digits beyond those that fit in u64 are not added to the significand; each one only raises the
// exponent by one. The value is therefore cut to the digits held before it is scaled.
bool Reader::parse_long_integer(bool positive, std::uint64_t significand, double& out) {
    std::int32_t exponent = 0;
    for (;;) {
        int c = peek();
        if (c >= '0' && c <= '9') {
            eat();
            exponent += 1;
        } else if (c == '.') {
            return parse_decimal(positive, significand, exponent, out);
        } else if (c == 'e' || c == 'E') {
            return parse_exponent(positive, significand, exponent, out);
        } else {
            return f64_from_parts(positive, significand, exponent, out);
        }
    }
}

// Skips the fraction digits that no longer fit; they change neither the significand nor the
// exponent.
bool Reader::parse_decimal_overflow(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
    for (;;) {
        int c = peek();
        if (c < '0' || c > '9') break;
        eat();
    }
    int c = peek();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
    return f64_from_parts(positive, significand, exponent, out);
}

bool Reader::parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp, double& out) {
    // A non-zero significand with a huge positive exponent is out of range. A huge negative
    // exponent, or a zero significand, gives zero with the number's sign.
    if (!zero_significand && positive_exp) return fail(kNumberOutOfRange);
    for (;;) {
        int c = peek();
        if (c < '0' || c > '9') break;
        eat();
    }
    out = positive ? 0.0 : -0.0;
    return true;
}

bool Reader::f64_from_parts(bool positive, std::uint64_t significand, std::int64_t exponent, double& out) {
    const auto& pow10 = pow10_table();
    // The integer significand is scaled by one power of ten from the table; 15 with exponent 2
    // gives 15 * 1e2.
    double f = static_cast<double>(significand);
    for (;;) {
        std::int64_t magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude <= 308) {
            double p = pow10[static_cast<std::size_t>(magnitude)];
            if (exponent >= 0) {
                f *= p;
                // Only overflow to infinity is an error; a result that underflows becomes
                // subnormal or zero.
                if (f == std::numeric_limits<double>::infinity()) return fail(kNumberOutOfRange);
            } else {
                f /= p;
            }
            break;
        }
        // This handles exponents beyond 308. A zero significand stays zero ("0e400" is 0.0), and a
        // positive exponent is out of range. A negative one is divided by 1e308 per step: 1e-400
        // becomes 1e-308 with exponent -92, then 1e-308 / 1e92 underflows to 0.
        if (f == 0.0) break;
        if (exponent >= 0) return fail(kNumberOutOfRange);
        f /= 1e308;
        exponent += 308;
    }
    out = positive ? f : -f;
    return true;
}

bool Reader::ignore_integer() {
    // At the end of the input next is 0, which is not a digit, so it fails as an invalid number.
    int next = index_ < input_.size() ? static_cast<unsigned char>(input_[index_++]) : 0;
    if (next == '0') {
        int p = peek();
        if (p >= '0' && p <= '9') return fail_peek(kInvalidNumber);
    } else if (next >= '1' && next <= '9') {
        while (peek() >= '0' && peek() <= '9') eat();
    } else {
        return fail(kInvalidNumber);
    }
    int c = peek();
    if (c == '.') return ignore_decimal();
    if (c == 'e' || c == 'E') return ignore_exponent();
    return true;
}

bool Reader::ignore_decimal() {
    eat();  // '.'
    bool at_least_one_digit = false;
    while (peek() >= '0' && peek() <= '9') {
        eat();
        at_least_one_digit = true;
    }
    // "1." and "1.e5" have no fraction digit and fail at the byte after the point.
    if (!at_least_one_digit) return fail_peek(kInvalidNumber);
    int c = peek();
    if (c == 'e' || c == 'E') return ignore_exponent();
    return true;
}

bool Reader::ignore_exponent() {
    eat();  // 'e'
    if (peek() == '+' || peek() == '-') eat();
    int next = index_ < input_.size() ? static_cast<unsigned char>(input_[index_++]) : 0;
    if (next < '0' || next > '9') return fail(kInvalidNumber);
    while (peek() >= '0' && peek() <= '9') eat();
    return true;
}

// ---- structure ----

int Reader::next_element(bool& first) {
    // Returns 1 when an element follows, with index_ on its first byte, 0 at ']' without consuming
    // it, and -1 after recording an error. "[1 2]" fails with expected `,` or `]`, and "[1,]"
    // fails with trailing comma.
    int b = parse_whitespace();
    if (b == ']') return 0;
    if (b == ',' && !first) {
        eat();
        b = parse_whitespace();
    } else if (b >= 0) {
        if (!first) return fail_peek(kExpectedListCommaOrEnd), -1;
        first = false;
    } else {
        return fail_peek(kEofList), -1;
    }
    if (b == ']') return fail_peek(kTrailingComma), -1;
    if (b < 0) return fail_peek(kEofValue), -1;
    return 1;
}

bool Reader::end_seq(bool report) {
    int b = parse_whitespace();
    if (b == ']') {
        eat();
        return true;
    }
    // With report false an earlier error already stands. A closing bracket or a following comma is
    // consumed, but nothing new is recorded.
    if (!report) {
        if (b == ',') {
            eat();
            parse_whitespace();
        }
        return false;
    }
    // Here the list should have ended: ", ]" is worded as a trailing comma, and any other extra
    // element as trailing characters.
    if (b == ',') {
        eat();
        if (parse_whitespace() == ']') return fail_peek(kTrailingComma);
        return fail_peek(kTrailingCharacters);
    }
    if (b >= 0) return fail_peek(kTrailingCharacters);
    return fail_peek(kEofList);
}

// Follows the same protocol as next_element. On 1 the index sits on the key's opening quote, which
// parse_string consumes.
int Reader::next_key(bool& first) {
    int b = parse_whitespace();
    if (b == '}') return 0;
    if (b == ',' && !first) {
        eat();
        b = parse_whitespace();
    } else if (b >= 0) {
        if (!first) return fail_peek(kExpectedObjectCommaOrEnd), -1;
        first = false;
    } else {
        return fail_peek(kEofObject), -1;
    }
    if (b == '"') return 1;
    if (b == '}') return fail_peek(kTrailingComma), -1;
    if (b >= 0) return fail_peek(kKeyMustBeString), -1;
    return fail_peek(kEofValue), -1;
}

bool Reader::parse_object_colon() {
    int b = parse_whitespace();
    if (b == ':') {
        eat();
        return true;
    }
    if (b >= 0) return fail_peek(kExpectedColon);
    return fail_peek(kEofObject);
}

// With report false nothing is recorded and only a closing brace is consumed.
bool Reader::end_map(bool report) {
    int b = parse_whitespace();
    if (b == '}') {
        eat();
        return true;
    }
    if (!report) return false;
    if (b == ',') return fail_peek(kTrailingComma);
    if (b >= 0) return fail_peek(kTrailingCharacters);
    return fail_peek(kEofObject);
}

bool Reader::end() {
    // Only whitespace may follow the top-level value.
    if (parse_whitespace() >= 0) return fail_peek(kTrailingCharacters);
    return true;
}

// Reads the offending value far enough to describe it, then reports the error at the byte after
// it. Reading a bool from the quoted text "x" gives "invalid type: string \"x\", expected a
// boolean" at column 3. Brackets are described without being consumed. A keyword or string that
// fails to parse leaves its own error instead.
bool Reader::invalid_type_here(std::string_view expected) {
    int b = peek();
    std::string message;
    switch (b) {
        case 'n':
            eat();
            if (!parse_ident("ull")) return false;
            message = invalid_type(Unexpected::null(), expected);
            break;
        case 't':
            eat();
            if (!parse_ident("rue")) return false;
            message = invalid_type(Unexpected::of_bool(true), expected);
            break;
        case 'f':
            eat();
            if (!parse_ident("alse")) return false;
            message = invalid_type(Unexpected::of_bool(false), expected);
            break;
        case '"': {
            std::string s;
            if (!parse_string(s)) return false;
            message = invalid_type(Unexpected::of_str(s), expected);
            break;
        }
        case '[': message = invalid_type(Unexpected::seq(), expected); break;
        case '{': message = invalid_type(Unexpected::map(), expected); break;
        default:
            if (b == '-' || (b >= '0' && b <= '9')) {
                Number n;
                if (!parse_number(n)) return false;
                message = invalid_type(n.unexpected(), expected);
                break;
            }
            return fail_peek(kExpectedValue);
    }
    return fail(std::move(message));
}

bool Reader::ignore_value() {
    // Skipped values keep their own stack of open brackets, so they nest only as deep as
    // the recursion limit allows.
    std::vector<char> frames;
    // Whether the next byte may be a comma: false right after an opening bracket, true after a
    // completed value.
    bool accept_comma = false;
    for (;;) {
        int b = parse_whitespace();
        if (b < 0) return fail_peek(kEofValue);
        bool opened = false;
        switch (b) {
            case 'n': eat(); if (!parse_ident("ull")) return false; break;
            case 't': eat(); if (!parse_ident("rue")) return false; break;
            case 'f': eat(); if (!parse_ident("alse")) return false; break;
            case '"': if (!ignore_string()) return false; break;
            case '[':
            case '{':
                if (!enter()) return false;
                eat();
                frames.push_back(static_cast<char>(b));
                opened = true;
                break;
            default:
                if (b == '-' || (b >= '0' && b <= '9')) {
                    if (b == '-') eat();
                    // A number skipped is only checked for its form, never for its range.
                    if (!ignore_integer()) return false;
                    break;
                }
                return fail_peek(kExpectedValue);
        }
        // A scalar at the top level is the whole value.
        if (frames.empty()) return true;
        accept_comma = !opened;
        char frame = frames.back();
        // Closes as many brackets as follow. A comma after a value leaves the loop to read the
        // next entry. Any other byte right after an opening bracket is taken as that bracket's
        // first entry.
        for (;;) {
            int c = parse_whitespace();
            if (c == ',' && accept_comma) {
                eat();
                break;
            }
            // A closer that does not match, as in "[}", does not close the bracket. Right after
            // the opening it fails as an unexpected value, and after a value, as in "[1}", it
            // fails as a missing comma.
            bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
            if (!closes) {
                if (c < 0) return fail_peek(frame == '[' ? kEofList : kEofObject);
                if (accept_comma) return fail_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
                break;
            }
            eat();
            leave();
            frames.pop_back();
            if (frames.empty()) return true;
            frame = frames.back();
            accept_comma = true;
        }
        // Inside an object each entry starts with a string key and a colon; its value is then
        // skipped at the top of the loop.
        if (frame == '{') {
            int c = parse_whitespace();
            if (c == '"') {
                if (!ignore_string()) return false;
            } else if (c >= 0) {
                return fail_peek(kKeyMustBeString);
            } else {
                return fail_peek(kEofObject);
            }
            c = parse_whitespace();
            if (c == ':') {
                eat();
            } else if (c >= 0) {
                return fail_peek(kExpectedColon);
            } else {
                return fail_peek(kEofObject);
            }
        }
    }
}

// ---- values of any shape ----

bool Reader::parse_content(Content& out) {
    // An error raised without a position gets the one where parsing stopped.
    if (!parse_content_inner(out)) {
        fix_position();
        return false;
    }
    return true;
}

// Builds the tree recursively, with depth bounded by enter. On failure the partly filled out is
// left as it is.
bool Reader::parse_content_inner(Content& out) {
    int b = parse_whitespace();
    if (b < 0) return fail_peek(kEofValue);
    switch (b) {
        case 'n':
            eat();
            out.kind = Content::Kind::Null;
            return parse_ident("ull");
        case 't':
            eat();
            out.kind = Content::Kind::Bool;
            out.boolean = true;
            return parse_ident("rue");
        case 'f':
            eat();
            out.kind = Content::Kind::Bool;
            out.boolean = false;
            return parse_ident("alse");
        case '"':
            out.kind = Content::Kind::String;
            return parse_string(out.string);
        case '[': {
            if (!enter()) return false;
            eat();
            out.kind = Content::Kind::Seq;
            bool first = true;
            bool ok = true;
            for (;;) {
                int more = next_element(first);
                if (more < 0) {
                    ok = false;
                    break;
                }
                if (more == 0) break;
                // The element is added first and then filled in place.
                out.seq.emplace_back();
                if (!parse_content_inner(out.seq.back())) {
                    ok = false;
                    break;
                }
            }
            leave();
            // end_seq is called in either case, but after a failure report is false, so it records
            // nothing and the first error stands.
            return end_seq(ok) && ok;
        }
        case '{': {
            if (!enter()) return false;
            eat();
            out.kind = Content::Kind::Map;
            bool first = true;
            bool ok = true;
            for (;;) {
                int more = next_key(first);
                if (more < 0) {
                    ok = false;
                    break;
                }
                if (more == 0) break;
                std::string key;
                if (!parse_string(key) || !parse_object_colon()) {
                    ok = false;
                    break;
                }
                // Keys and values are parallel vectors in input order; a repeated key is kept as a
                // second entry.
                out.keys.push_back(std::move(key));
                out.values.emplace_back();
                if (!parse_content_inner(out.values.back())) {
                    ok = false;
                    break;
                }
            }
            leave();
            return end_map(ok) && ok;
        }
        default:
            if (b == '-' || (b >= '0' && b <= '9')) {
                out.kind = Content::Kind::Number;
                return parse_number(out.number);
            }
            return fail_peek(kExpectedValue);
    }
}

// ---- typed reads ----

bool Reader::read_string(std::string& out, std::string_view expected) {
    int b = parse_whitespace();
    if (b < 0) return fail_peek(kEofValue);
    // parse_whitespace left index_ on the opening quote, which is where parse_string expects it.
    if (b == '"') return parse_string(out);
    return invalid_type_here(expected);
}

bool Reader::read_bool(bool& out) {
    int b = parse_whitespace();
    if (b < 0) return fail_peek(kEofValue);
    if (b == 't') {
        eat();
        out = true;
        return parse_ident("rue");
    }
    if (b == 'f') {
        eat();
        out = false;
        return parse_ident("alse");
    }
    return invalid_type_here("a boolean");
}

bool Reader::read_number_for(std::string_view expected, Number& out) {
    int b = parse_whitespace();
    if (b < 0) return fail_peek(kEofValue);
    if (b == '-' || (b >= '0' && b <= '9')) return parse_number(out);
    return invalid_type_here(expected);
}

bool Reader::read_u64(std::uint64_t& out) {
    Number n;
    if (!read_number_for("u64", n)) return false;
    if (n.kind == Number::Kind::U64) {
        out = n.u;
        return true;
    }
    // A negative integer has the right type but a wrong value for u64; a float has the wrong type.
    if (n.kind == Number::Kind::I64) return fail(invalid_value(n.unexpected(), "u64"));
    return fail(invalid_type(n.unexpected(), "u64"));
}

bool Reader::read_u32(std::uint32_t& out) {
    Number n;
    if (!read_number_for("u32", n)) return false;
    // 4294967296 fails with "invalid value: integer `4294967296`, expected u32". Negative integers
    // fail the same way, and floats fail as an invalid type.
    if (n.kind == Number::Kind::U64 && n.u <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(n.u);
        return true;
    }
    if (n.kind == Number::Kind::F64) return fail(invalid_type(n.unexpected(), "u32"));
    return fail(invalid_value(n.unexpected(), "u32"));
}

bool Reader::read_i64(std::int64_t& out) {
    Number n;
    if (!read_number_for("i64", n)) return false;
    if (n.kind == Number::Kind::I64) {
        out = n.i;
        return true;
    }
    if (n.kind == Number::Kind::U64) {
        // U64 values above 9223372036854775807 do not fit and are an invalid value.
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(n.u);
            return true;
        }
        return fail(invalid_value(n.unexpected(), "i64"));
    }
    return fail(invalid_type(n.unexpected(), "i64"));
}

bool Reader::read_unit() {
    int b = parse_whitespace();
    if (b < 0) return fail_peek(kEofValue);
    if (b == 'n') {
        eat();
        return parse_ident("ull");
    }
    return invalid_type_here("unit");
}

int Reader::read_identifier(const std::vector<std::string_view>& names, std::string_view expected) {
    int b = parse_whitespace();
    if (b < 0) return fail_peek(kEofValue), -1;
    if (b != '"') return invalid_type_here(expected), -1;
    std::string name;
    if (!parse_string(name)) return -1;
    // Returns the index of the first name equal to the string. A string that matches no name fails
    // as an unknown variant, and the message lists the allowed names.
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) return static_cast<int>(k);
    return fail(unknown_variant(name, names)), -1;
}

}  // namespace json_records
