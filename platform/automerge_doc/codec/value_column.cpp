/*
 * Converts single values between their raw bytes in the value column plus a 4-bit type code, and
 * the Scalar variant. read_scalar checks raw bytes against their code, to_scalar builds the Scalar
 * and decode_scalar does both. append_scalar goes the other way: it appends a Scalar's bytes and
 * returns its code, and writers pack the number of bytes added and the code into one metadata
 * entry as length << 4 | code. ValueReader reads such an entry, takes that many raw bytes and
 * hands them to read_scalar.
 */
#include "automerge_doc/codec/value_column.h"

#include <bit>
#include <string>
#include <variant>

#include "automerge_doc/codec/utf8.h"

namespace automerge_doc::codec {

namespace {

// Gathers several lambdas into one visitor for std::visit in append_scalar.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

void append_bytes(Bytes& raw, std::span<const std::uint8_t> b) {
    raw.insert(raw.end(), b.begin(), b.end());
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

// The raw bytes must hold exactly one value of the code's type; extra or missing bytes give a
// wrong-length error.
Result<RawScalar> read_scalar(std::uint8_t code, std::span<const std::uint8_t> raw) {
    const auto bad_length = [&]() {
        return fail("value of type " + std::to_string(code) + " has the wrong length " +
                    std::to_string(raw.size()));
    };
    RawScalar out;
    out.code = code;
    switch (code) {
        case 0:
        case 1:
        case 2:
            if (!raw.empty()) return bad_length();
            // Null, false and true carry no bytes: number is 1 only for true (code 2).
            out.number = code == 2;
            return out;
        case 3: {
            Reader r(raw);
            auto v = r.uleb();
            if (!v) return fail(v.error());
            if (!r.at_end()) return bad_length();
            out.number = *v;
            return out;
        }
        case 4:
        case 8:
        case 9: {
            Reader r(raw);
            auto v = r.sleb();
            if (!v) return fail(v.error());
            if (!r.at_end()) return bad_length();
            // Signed values are kept as their two's complement bits; to_scalar casts them back to
            // int64.
            out.number = static_cast<std::uint64_t>(*v);
            return out;
        }
        case 5:
            if (raw.size() != 8) return bad_length();
            // Little-endian: byte 7 is shifted in first and ends as the highest byte, so 01
            // followed by seven zero bytes reads as 1.
            for (int k = 7; k >= 0; --k)
                out.number = out.number << 8 | raw[static_cast<std::size_t>(k)];
            return out;
        case 6:
            // Only strings are checked for UTF-8; bytes (code 7) and unknown codes are kept as
            // given.
            if (!is_valid_utf8(raw)) return fail("string value is not valid UTF-8");
            out.bytes = raw;
            return out;
        default:
            out.bytes = raw;
            return out;
    }
}

// Expects a RawScalar as read_scalar produced it; the byte-holding cases copy the bytes into the
// Scalar.
Scalar to_scalar(const RawScalar& v) {
    switch (v.code) {
        case 0:
            return Null{};
        case 1:
        case 2:
            return v.code == 2;
        case 3:
            return Uint{v.number};
        case 4:
            return static_cast<std::int64_t>(v.number);
        case 5:
            // The eight bytes read in read_scalar reinterpreted as the double's bits.
            return std::bit_cast<double>(v.number);
        case 6:
            return std::string(v.bytes.begin(), v.bytes.end());
        case 7:
            return ByteString{Bytes(v.bytes.begin(), v.bytes.end())};
        case 8:
            return Counter{static_cast<std::int64_t>(v.number)};
        case 9:
            return Timestamp{static_cast<std::int64_t>(v.number)};
        default:
            return UnknownScalar{v.code, Bytes(v.bytes.begin(), v.bytes.end())};
    }
}

Result<Scalar> decode_scalar(std::uint8_t code, std::span<const std::uint8_t> raw) {
    auto v = read_scalar(code, raw);
    if (!v) return fail(v.error());
    return to_scalar(*v);
}

// The caller learns the value's length by comparing raw's size before and after, as
// OpColumnWriter::value does.
std::uint8_t append_scalar(Bytes& raw, const Scalar& value) {
    return std::visit(Overloaded{
                          [&](const Null&) -> std::uint8_t { return 0; },
                          [&](bool b) -> std::uint8_t { return b ? 2 : 1; },
                          [&](const Uint& u) -> std::uint8_t {
                              write_uleb(raw, u.value);
                              return 3;
                          },
                          [&](std::int64_t i) -> std::uint8_t {
                              write_sleb(raw, i);
                              return 4;
                          },
                          [&](double d) -> std::uint8_t {
                              const auto bits = std::bit_cast<std::uint64_t>(d);
                              // Least significant byte first, the order read_scalar case 5 reads
                              // back.
                              for (int k = 0; k < 8; ++k)
                                  raw.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
                              return 5;
                          },
                          [&](const std::string& s) -> std::uint8_t {
                              append_bytes(raw, as_bytes(s));
                              return 6;
                          },
                          [&](const ByteString& b) -> std::uint8_t {
                              append_bytes(raw, b.value);
                              return 7;
                          },
                          [&](const Counter& c) -> std::uint8_t {
                              write_sleb(raw, c.value);
                              return 8;
                          },
                          [&](const Timestamp& t) -> std::uint8_t {
                              write_sleb(raw, t.ms);
                              return 9;
                          },
                          [&](const UnknownScalar& u) -> std::uint8_t {
                              // An unknown value keeps its own code and bytes, so it is written
                              // back as it was read.
                              append_bytes(raw, u.raw);
                              return u.code;
                          },
                      },
                      value);
}

std::pair<std::uint8_t, Bytes> encode_scalar(const Scalar& value) {
    Bytes raw;
    const std::uint8_t code = append_scalar(raw, value);
    return {code, std::move(raw)};
}

// A metadata entry 0x36 means 3 raw bytes of code 6, a string. ended_ is cleared so that a failure
// here reads as a malformed column rather than its end.
bool ValueReader::step_slow(const std::optional<std::uint64_t>& meta, RawScalar& out) {
    ended_ = false;
    if (!meta) {
        error_ = "null in a value metadata column";
        return false;
    }
    // Fails when the value column has fewer bytes left than the entry asks for.
    auto raw = raw_.bytes(*meta >> 4);
    if (!raw) {
        error_ = "value column is shorter than its metadata says";
        return false;
    }
    auto v = read_scalar(static_cast<std::uint8_t>(*meta & 0xf), *raw);
    if (!v) {
        error_ = v.error().message;
        return false;
    }
    out = *v;
    return true;
}

// step_slow through Result: the same checks, but an error from the metadata column is passed on as
// it is.
Result<RawScalar> ValueReader::next_raw() {
    auto m = meta_.next();
    if (!m) return fail(m.error());
    if (!*m) return fail("null in a value metadata column");
    const std::uint64_t meta = **m;
    auto raw = raw_.bytes(meta >> 4);
    if (!raw) return fail("value column is shorter than its metadata says");
    return read_scalar(static_cast<std::uint8_t>(meta & 0xf), *raw);
}

}  // namespace automerge_doc::codec
