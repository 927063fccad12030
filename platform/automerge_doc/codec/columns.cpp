/*
 * Implements the out-of-line parts of the column codec: finishing and merging boolean writers,
 * turning scalars into a value column pair, streaming delta, boolean and value readers, UTF-8
 * checking and scalar decoding, and reading and writing column sections. Writers build runs in
 * memory and emit canonical bytes only on finish. Readers pull one value per next() call and
 * report malformed bytes as errors rather than stopping. A section is read by calling
 * read_column_metadata and then read_column_data on the same Reader, since the column bytes follow
 * the metadata. write_columns emits both halves in the order the reader expects.
 */
#include "automerge_doc/codec/columns.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <variant>

#include "automerge_doc/codec/deflate.h"

namespace automerge_doc::codec {

namespace {

// Merges several lambdas into one visitor, so that std::visit over a Scalar can pick the lambda
// for each alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Lets Overloaded{...} take its base types from the lambdas passed to it.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

// ---------------------------------------------------------------- writers

void BooleanWriter::absorb(BooleanWriter&& next) {
    // next.out_ holds the uLEB counts of next's finished runs, alternating from false. Replaying
    // them through append_run lets next's first run merge with this writer's open run. Example:
    // this writer has true×2 open, and next has out_ [0,3] with false×1 open. The 0 is skipped,
    // true×3 extends the open run to 5, and then false×1 flips it, writing 5.
    Reader r(std::span<const std::uint8_t>(next.out_));
    bool value = false;
    while (!r.at_end()) {
        append_run(value, *r.uleb());
        value = !value;
    }
    append_run(next.current_, next.count_);
    any_ = any_ || next.any_;
}

// append writes a run's count only when the value flips, so the open run's count is written here.
// A writer that never received a value yields an empty column.
Bytes BooleanWriter::finish() {
    if (!any_) return {};
    write_uleb(out_, count_);
    any_ = false;
    current_ = false;
    count_ = 0;
    return std::move(out_);
}

// These codes must match decode_scalar: 0 null, 1 false, 2 true, 3 uLEB uint, 4 sLEB int, 5
// eight-byte double, 6 string, 7 bytes, 8 counter, 9 timestamp. Unknown scalars keep their own
// code and bytes.
std::pair<std::uint8_t, Bytes> encode_scalar(const Scalar& value) {
    Bytes raw;
    std::uint8_t code = 0;
    std::visit(Overloaded{
                   [&](const Null&) { code = 0; },
                   [&](bool b) { code = b ? 2 : 1; },
                   [&](const Uint& u) {
                       code = 3;
                       write_uleb(raw, u.value);
                   },
                   [&](std::int64_t i) {
                       code = 4;
                       write_sleb(raw, i);
                   },
                   [&](double d) {
                       code = 5;
                       const auto bits = std::bit_cast<std::uint64_t>(d);
                       // Byte k is bits >> 8k, so the double is stored little-endian on any host.
                       for (int k = 0; k < 8; ++k) raw.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
                   },
                   [&](const std::string& s) {
                       code = 6;
                       raw.assign(s.begin(), s.end());
                   },
                   [&](const ByteString& b) {
                       code = 7;
                       raw = b.value;
                   },
                   [&](const Counter& c) {
                       code = 8;
                       write_sleb(raw, c.value);
                   },
                   [&](const Timestamp& t) {
                       code = 9;
                       write_sleb(raw, t.ms);
                   },
                   [&](const UnknownScalar& u) {
                       code = u.code;
                       raw = u.raw;
                   },
               },
               value);
    return {code, std::move(raw)};
}

void ValueWriter::append(const Scalar& value) {
    auto [code, raw] = encode_scalar(value);
    // Example: the string "hi" gives 2 << 4 | 6 = 0x26, and its two bytes go to the raw column.
    meta_.append(static_cast<std::uint64_t>(raw.size()) << 4 | code);
    raw_.insert(raw_.end(), raw.begin(), raw.end());
}

// ---------------------------------------------------------------- readers

bool is_valid_utf8(std::span<const std::uint8_t> s) {
    // Rejects stray continuation bytes and leading bytes above four-byte forms, which fall to the
    // else branch. Also rejects overlong forms, code points above 0x10FFFF, and surrogates.
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if ((b & 0xe0) == 0xc0) {
            n = 1, cp = b & 0x1f, min = 0x80;
        } else if ((b & 0xf0) == 0xe0) {
            n = 2, cp = b & 0x0f, min = 0x800;
        } else if ((b & 0xf8) == 0xf0) {
            n = 3, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The leading byte needs n more bytes after it. For example, a lone 0xC3 at the end leaves
        // size − i = 1, which is not more than n = 1.
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const std::uint8_t c = s[i + k];
            if ((c & 0xc0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3f);
        }
        // Example: C0 80 decodes to 0, which is below the minimum 0x80, so it is refused as
        // overlong. ED A0 80 decodes to 0xD800, a surrogate.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n + 1;
    }
    return true;
}

namespace detail {

// The bytes are checked before being copied into the string, so an invalid string costs no
// allocation.
Result<std::string> read_utf8(Reader& r) {
    auto bytes = r.length_prefixed();
    if (!bytes) return welm::unexpected(bytes.error());
    if (!is_valid_utf8(*bytes)) return welm::unexpected(Error{"string is not valid UTF-8"});
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace detail

// A null leaves last_ unchanged, so the next delta adds to the last non-null value, as DeltaWriter
// computes it. The writer wraps, but here a sum outside int64 is an error.
Result<std::optional<std::int64_t>> DeltaReader::next() {
    auto d = rle_.next();
    if (!d) return welm::unexpected(d.error());
    if (!*d) return std::optional<std::int64_t>();
    std::int64_t sum = 0;
    if (__builtin_add_overflow(last_, **d, &sum))
        return welm::unexpected(Error{"delta column value out of range"});
    last_ = sum;
    return std::optional<std::int64_t>(sum);
}

// Each uLEB count flips the value, and a count of 0 is an empty run that is skipped here. Without
// that skip, a trailing zero count would look like a remaining value.
bool BooleanReader::at_end() {
    while (left_ == 0 && !r_.at_end()) {
        const Reader saved = r_;
        auto n = r_.uleb();
        if (!n) {
            // The reader is restored so that the bad count is read again by next(), which then
            // returns the error.
            r_ = saved;  // next() reports the error
            return false;
        }
        value_ = !value_;
        left_ = *n;
    }
    return left_ == 0;
}

// value_ starts true and flips before each count, so the first run is false. Example: bytes [0,2]
// give an empty false run, then true, true.
Result<bool> BooleanReader::next() {
    while (left_ == 0) {
        if (r_.at_end()) return welm::unexpected(Error{"column has no values left"});
        auto n = r_.uleb();
        if (!n) return welm::unexpected(n.error());
        value_ = !value_;
        left_ = *n;
    }
    --left_;
    return value_;
}

// Fixed-form codes must use exactly their bytes. Any bytes left over or missing give bad_length.
Result<Scalar> decode_scalar(std::uint8_t code, std::span<const std::uint8_t> raw) {
    auto bad_length = [&]() {
        return welm::unexpected(Error{"value of type " + std::to_string(code) + " has the wrong length " +
                                      std::to_string(raw.size())});
    };
    switch (code) {
        case 0:
            if (!raw.empty()) return bad_length();
            return Scalar(Null{});
        case 1:
        case 2:
            if (!raw.empty()) return bad_length();
            return Scalar(code == 2);
        case 3: {
            Reader r(raw);
            auto v = r.uleb();
            if (!v) return welm::unexpected(v.error());
            // Example: raw [01 00] for code 3 reads 1 and leaves a byte over, so it is refused.
            if (!r.at_end()) return bad_length();
            return Scalar(Uint{*v});
        }
        case 4:
        case 8:
        case 9: {
            Reader r(raw);
            auto v = r.sleb();
            if (!v) return welm::unexpected(v.error());
            if (!r.at_end()) return bad_length();
            if (code == 4) return Scalar(*v);
            if (code == 8) return Scalar(Counter{*v});
            return Scalar(Timestamp{*v});
        }
        case 5: {
            if (raw.size() != 8) return bad_length();
            std::uint64_t bits = 0;
            // Rebuilds the little-endian bytes from byte 7 down, undoing encode_scalar.
            for (int k = 7; k >= 0; --k) bits = bits << 8 | raw[static_cast<std::size_t>(k)];
            return Scalar(std::bit_cast<double>(bits));
        }
        case 6:
            if (!is_valid_utf8(raw)) return welm::unexpected(Error{"string value is not valid UTF-8"});
            return Scalar(std::string(raw.begin(), raw.end()));
        case 7:
            return Scalar(ByteString{Bytes(raw.begin(), raw.end())});
        default:
            // Keeping the unknown code and its bytes lets encode_scalar write them back unchanged.
            return Scalar(UnknownScalar{code, Bytes(raw.begin(), raw.end())});
    }
}

// Each metadata entry is length << 4 | code. Example: 0x26 reads two raw bytes as code 6, a
// string. A null entry is refused because every value needs both a type and a length.
Result<Scalar> ValueReader::next() {
    auto m = meta_.next();
    if (!m) return welm::unexpected(m.error());
    if (!*m) return welm::unexpected(Error{"null in a value metadata column"});
    const std::uint64_t meta = **m;
    const auto code = static_cast<std::uint8_t>(meta & 0xf);
    auto raw = raw_.bytes(meta >> 4);
    if (!raw) return welm::unexpected(Error{"value column is shorter than its metadata says"});
    return decode_scalar(code, *raw);
}

// ---------------------------------------------------------------- column sections

std::string spec_name(std::uint32_t spec) {
    // 16 bytes hold "0x", up to eight hex digits of any 32-bit spec, and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(spec));
    return buf;
}

Result<std::vector<ColumnMeta>> read_column_metadata(Reader& r) {
    auto count = r.uleb();
    if (!count) return welm::unexpected(count.error());
    // Every entry takes at least two bytes: refuse a count the data cannot hold before allocating.
    if (*count > r.remaining() / 2)
        return welm::unexpected(Error{"column count " + std::to_string(*count) + " exceeds the data"});
    std::vector<ColumnMeta> out;
    out.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto spec = r.uleb();
        if (!spec) return welm::unexpected(spec.error());
        auto length = r.uleb();
        if (!length) return welm::unexpected(length.error());
        // The spec is read as 64 bits and refused before narrowing, so the cast never truncates
        // it.
        if (*spec > std::numeric_limits<std::uint32_t>::max())
            return welm::unexpected(Error{"column spec out of range"});
        const auto s = static_cast<std::uint32_t>(*spec);
        // The order is compared with the DEFLATE bit cleared. So 0x5f after 0x57 is refused as a
        // repeat, since both are column 0x57.
        if (!out.empty()) {
            const std::uint32_t prev = out.back().spec & ~kDeflateBit;
            if ((s & ~kDeflateBit) <= prev)
                return welm::unexpected(Error{"column " + spec_name(s) + " is out of order or repeated"});
        }
        out.push_back(ColumnMeta{s, *length});
    }
    return out;
}

// Columns are taken in metadata order, each consuming its length from r. Each DEFLATEd column is
// limited to max_inflated on its own. The first truncated, disallowed or failing column ends the
// read with its error.
Result<std::vector<Column>> read_column_data(Reader& r, std::span<const ColumnMeta> meta,
                                             bool allow_deflate, std::size_t max_inflated) {
    std::vector<Column> out;
    out.reserve(meta.size());
    for (const auto& m : meta) {
        auto stored = r.bytes(m.length);
        if (!stored)
            return welm::unexpected(Error{"column " + spec_name(m.spec) + " is truncated: " +
                                          stored.error().message});
        Column c;
        // Clearing the bit here lets callers look a column up by its plain spec.
        c.spec = m.spec & ~kDeflateBit;
        c.stored = *stored;
        if (m.spec & kDeflateBit) {
            if (!allow_deflate)
                return welm::unexpected(Error{"column " + spec_name(m.spec) + " is DEFLATE-compressed where compression is not allowed"});
            auto inflated = inflate_raw(*stored, max_inflated);
            if (!inflated)
                return welm::unexpected(Error{"column " + spec_name(m.spec) + ": " + inflated.error().message});
            c.inflated = std::move(*inflated);
            c.deflated = true;
        }
        out.push_back(std::move(c));
    }
    return out;
}

void write_columns(std::vector<ColumnOut> columns, std::optional<std::size_t> deflate_from,
                   Bytes& meta, Bytes& data, int deflate_level) {
    // Empty columns are dropped before the count is written, so the count matches the entries that
    // follow.
    std::erase_if(columns, [](const ColumnOut& c) { return c.data.empty(); });
    std::stable_sort(columns.begin(), columns.end(),
                     [](const ColumnOut& a, const ColumnOut& b) { return a.spec < b.spec; });
    write_uleb(meta, columns.size());
    for (auto& c : columns) {
        // Any DEFLATE bit the caller set is cleared, and the bit is set again only when the bytes
        // are in fact compressed.
        std::uint32_t spec = c.spec & ~kDeflateBit;
        if (c.deflated) {
            spec |= kDeflateBit;
        } else if (deflate_from && c.data.size() >= *deflate_from) {
            c.data = deflate_raw(c.data, deflate_level);
            spec |= kDeflateBit;
        }
        write_uleb(meta, spec);
        // This is the stored length after any compression, which read_column_data consumes as the
        // column's size.
        write_uleb(meta, c.data.size());
        data.insert(data.end(), c.data.begin(), c.data.end());
    }
}

}  // namespace automerge_doc::codec
