// Column encodings of the document format. Writers produce the one canonical form that change
// hashes depend on; readers stream values one at a time, so a short run-length encoded column
// that stands for many rows costs no memory until the rows are used.
//
// RLE: pairs that start with an sLEB n: n > 0 repeats one value n times, n < 0 is followed by
// -n literal values, n = 0 by a uLEB count of nulls. The canonical form writes every run of two
// or more equal values as a repeat, gathers single values into one literal, and writes nothing
// at all for a column that holds only nulls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/types.h"

namespace automerge_doc::codec {

// ---------------------------------------------------------------- writers

template <class T>
class RleWriter {
public:
    // Inline for the common cases, a run or a run of nulls going on.
    void append(const std::optional<T>& value) {
        if (value) {
            if (state_ == State::Run && *value == *last_) {
                ++count_;
                return;
            }
        } else if (state_ == State::Nulls) {
            ++count_;
            return;
        }
        append_slow(value);
    }
    void append_null() { append(std::nullopt); }
    void append_repeat(const T& value, std::uint64_t n);  // n copies
    void append_repeat_opt(const std::optional<T>& value, std::uint64_t n) {
        if (value) {
            append_repeat(*value, n);
        } else {
            append_nulls(n);
        }
    }
    void append_nulls(std::uint64_t n);
    Bytes finish();  // the encoded column; empty when it held only nulls

    // Takes over `next`, a writer that encoded the values that follow this one's, so that this
    // writer holds what one writer would have written for all of them. `rebase` maps the first
    // value `next` holds (delta columns re-base it on this writer's last value).
    template <class F>
    void absorb(RleWriter&& next, F&& rebase);
    void absorb(RleWriter&& next) {
        absorb(std::move(next), [](const T& v) { return v; });
    }
    bool empty() const { return state_ == State::Empty && out_.empty(); }
    std::size_t byte_size() const { return out_.size(); }
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

private:
    void append_slow(const std::optional<T>& value);
    void write_value(const T& v);
    void flush();
    void flush_literal();

    enum class State { Empty, Nulls, Lone, Run, Literal };
    State state_ = State::Empty;
    std::uint64_t count_ = 0;      // Nulls, Run
    std::optional<T> last_;         // Lone, Run, Literal (the pending last literal)
    std::vector<T> literal_;        // Literal: the values before last_
    Bytes out_;
    bool only_nulls_ = true;
};

using UlebWriter = RleWriter<std::uint64_t>;   // uLEB, actor and group columns
using SlebWriter = RleWriter<std::int64_t>;
using StringWriter = RleWriter<std::string>;

// Differences from the previous non-null value, starting at 0, as RLE of sLEB.
class DeltaWriter {
public:
    std::size_t byte_size() const { return rle_.byte_size(); }
    void reserve(std::size_t bytes) { rle_.reserve(bytes); }
    // As RleWriter::absorb: `next` started from 0, as every delta writer does.
    void absorb(DeltaWriter&& next) {
        const std::uint64_t base = static_cast<std::uint64_t>(last_);
        rle_.absorb(std::move(next.rle_), [base](std::int64_t d) {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(d) - base);
        });
        if (next.any_) last_ = next.last_;
        any_ = any_ || next.any_;
    }
    void append(std::optional<std::int64_t> value) {
        if (!value) {
            rle_.append_null();
            return;
        }
        // Wrapping difference: the reader adds it back with an overflow check.
        const auto diff = static_cast<std::int64_t>(static_cast<std::uint64_t>(*value) - static_cast<std::uint64_t>(last_));
        rle_.append(diff);
        last_ = *value;
        any_ = true;
    }
    // n values, each `step` more than the one before.
    void append_steps(std::int64_t step, std::uint64_t n) {
        if (n == 0) return;
        rle_.append_repeat(step, n);
        last_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(last_) +
                                          static_cast<std::uint64_t>(step) * n);
        any_ = true;
    }
    Bytes finish() { return rle_.finish(); }

private:
    SlebWriter rle_;
    std::int64_t last_ = 0;
    bool any_ = false;
};

// uLEB counts of alternating runs, starting with false.
class BooleanWriter {
public:
    void append(bool value) {
        any_ = true;
        if (value == current_) {
            ++count_;
            return;
        }
        write_uleb(out_, count_);
        current_ = value;
        count_ = 1;
    }
    void append_repeat(bool value, std::uint64_t n) {
        if (n == 0) return;
        any_ = true;
        append_run(value, n);
    }
    Bytes finish();
    // As RleWriter::absorb.
    void absorb(BooleanWriter&& next);
    std::size_t byte_size() const { return out_.size(); }
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

private:
    void append_run(bool value, std::uint64_t n) {
        if (n == 0) return;
        if (value != current_) {
            write_uleb(out_, count_);
            current_ = value;
            count_ = 0;
        }
        count_ += n;
    }

    Bytes out_;
    bool current_ = false;
    std::uint64_t count_ = 0;
    bool any_ = false;
};

// A value column pair: metadata (RLE of uLEB `length << 4 | type code`) and the raw bytes.
class ValueWriter {
public:
    void append(const Scalar& value);
    Bytes finish_meta() { return meta_.finish(); }
    Bytes finish_raw() { return std::move(raw_); }

private:
    UlebWriter meta_;
    Bytes raw_;
};

// The type code and stored bytes of a scalar.
std::pair<std::uint8_t, Bytes> encode_scalar(const Scalar& value);

// ---------------------------------------------------------------- readers

namespace detail {
Result<std::string> read_utf8(Reader& r);
}

// Streams the values of one RLE column. next() returns the next value (nullopt for a null), or
// an error when the column is malformed or has no values left.
template <class T>
class RleReader {
public:
    RleReader() = default;
    explicit RleReader(std::span<const std::uint8_t> data) : r_(data) {}

    bool at_end() const { return left_ == 0 && r_.at_end(); }
    Result<std::optional<T>> next();

private:
    Result<T> read_value();

    enum class Run { None, Repeat, Literal, Nulls };
    Reader r_;
    Run run_ = Run::None;
    std::uint64_t left_ = 0;
    T repeat_{};
};

using UlebReader = RleReader<std::uint64_t>;
using SlebReader = RleReader<std::int64_t>;
using StringReader = RleReader<std::string>;  // refuses strings that are not valid UTF-8

class DeltaReader {
public:
    DeltaReader() = default;
    explicit DeltaReader(std::span<const std::uint8_t> data) : rle_(data) {}

    bool at_end() const { return rle_.at_end(); }
    Result<std::optional<std::int64_t>> next();

private:
    SlebReader rle_;
    std::int64_t last_ = 0;
};

class BooleanReader {
public:
    BooleanReader() = default;
    explicit BooleanReader(std::span<const std::uint8_t> data) : r_(data) {}

    bool at_end();  // skips empty runs
    Result<bool> next();

private:
    Reader r_;
    bool value_ = true;  // flips before the first run, which holds false
    std::uint64_t left_ = 0;
};

// Reads scalars from a metadata column and its raw value column.
class ValueReader {
public:
    ValueReader() = default;
    ValueReader(std::span<const std::uint8_t> meta, std::span<const std::uint8_t> raw)
        : meta_(meta), raw_(raw) {}

    bool at_end() const { return meta_.at_end(); }
    Result<Scalar> next();
    // True when every raw byte belongs to a value read so far.
    bool raw_consumed() const { return raw_.at_end(); }

private:
    UlebReader meta_;
    Reader raw_;
};

// Decodes a scalar from its type code and stored bytes. Unknown codes are kept as they are.
Result<Scalar> decode_scalar(std::uint8_t code, std::span<const std::uint8_t> raw);

bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// Decodes a whole column into memory, refusing more than max_values values: for tests and for
// columns whose length is known to be small.
template <class R>
auto read_all(R reader, std::size_t max_values = 1 << 20)
    -> Result<std::vector<typename decltype(reader.next())::value_type>> {
    std::vector<typename decltype(reader.next())::value_type> out;
    while (!reader.at_end()) {
        if (out.size() >= max_values) return welm::unexpected(Error{"column has too many values"});
        auto v = reader.next();
        if (!v) return welm::unexpected(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

// ---------------------------------------------------------------- column sections

enum class ColumnType : std::uint8_t {
    Group = 0,
    Actor = 1,
    Uleb = 2,
    Delta = 3,
    Boolean = 4,
    String = 5,
    ValueMeta = 6,
    Value = 7,
};

inline constexpr std::uint32_t kDeflateBit = 8;

constexpr std::uint32_t column_spec(std::uint32_t id, ColumnType type) {
    return id << 4 | static_cast<std::uint32_t>(type);
}

// "0x57": how errors name a column.
std::string spec_name(std::uint32_t spec);

struct ColumnMeta {
    std::uint32_t spec = 0;  // as stored, with the DEFLATE bit
    std::uint64_t length = 0;
};

// Column metadata: a uLEB count, then (uLEB spec, uLEB length) pairs. Refuses specs above 32 bits
// and columns that are not in ascending order of spec (DEFLATE bit cleared) or appear twice.
Result<std::vector<ColumnMeta>> read_column_metadata(Reader& r);

struct Column {
    std::uint32_t spec = 0;  // DEFLATE bit cleared
    std::span<const std::uint8_t> stored;
    Bytes inflated;          // the column's bytes when it was stored DEFLATEd
    bool deflated = false;

    std::span<const std::uint8_t> data() const {
        return deflated ? std::span<const std::uint8_t>(inflated) : stored;
    }
};

// Reads the data of the columns that `meta` describes, inflating DEFLATEd ones when allowed.
Result<std::vector<Column>> read_column_data(Reader& r, std::span<const ColumnMeta> meta,
                                             bool allow_deflate, std::size_t max_inflated);

struct ColumnOut {
    std::uint32_t spec = 0;  // without the DEFLATE bit
    Bytes data;
    bool deflated = false;  // `data` is compressed already
};

// Writes a column section: drops empty columns, sorts by spec and, when deflate_from is set,
// DEFLATEs every column of at least that many bytes at zlib level `deflate_level` (columns that
// come compressed already keep their bytes). Appends to `meta` and `data`.
void write_columns(std::vector<ColumnOut> columns, std::optional<std::size_t> deflate_from,
                   Bytes& meta, Bytes& data, int deflate_level = -1);

// ---------------------------------------------------------------- template definitions

// One value as RLE columns store it.
template <class T>
Result<T> read_raw(Reader& r) {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        return r.uleb();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return r.sleb();
    } else {
        auto bytes = r.length_prefixed();
        if (!bytes) return welm::unexpected(bytes.error());
        return T(bytes->begin(), bytes->end());
    }
}


template <class T>
void RleWriter<T>::write_value(const T& v) {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        write_uleb(out_, v);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        write_sleb(out_, v);
    } else {
        write_uleb(out_, v.size());
        out_.insert(out_.end(), v.begin(), v.end());
    }
}

template <class T>
void RleWriter<T>::flush_literal() {
    write_sleb(out_, -static_cast<std::int64_t>(literal_.size() + 1));
    for (const auto& v : literal_) write_value(v);
    write_value(*last_);
    literal_.clear();
}

template <class T>
void RleWriter<T>::flush() {
    switch (state_) {
        case State::Empty:
            break;
        case State::Nulls:
            write_sleb(out_, 0);
            write_uleb(out_, count_);
            break;
        case State::Lone:
            flush_literal();
            break;
        case State::Run:
            write_sleb(out_, static_cast<std::int64_t>(count_));
            write_value(*last_);
            break;
        case State::Literal:
            flush_literal();
            break;
    }
    state_ = State::Empty;
    count_ = 0;
    last_.reset();
}

template <class T>
void RleWriter<T>::append_repeat(const T& value, std::uint64_t n) {
    if (n == 0) return;
    append(value);
    if (n == 1) return;
    append(value);  // now a run of this value
    count_ += n - 2;
}

template <class T>
void RleWriter<T>::append_nulls(std::uint64_t n) {
    if (n == 0) return;
    append_null();
    count_ += n - 1;
}

template <class T>
template <class F>
void RleWriter<T>::absorb(RleWriter&& next, F&& rebase) {
    bool rebased = false;
    const auto value = [&](const T& v) {
        if (rebased) return v;
        rebased = true;
        return static_cast<T>(rebase(v));
    };
    const auto replay_pending = [&](RleWriter& w) {
        switch (w.state_) {
            case State::Empty: break;
            case State::Nulls: append_nulls(w.count_); break;
            case State::Lone: append(value(*w.last_)); break;
            case State::Run:
                append(value(*w.last_));
                append_repeat(*w.last_, w.count_ - 1);
                break;
            case State::Literal:
                for (const T& v : w.literal_) append(value(v));
                append(value(*w.last_));
                break;
        }
    };
    // Replay next's pairs up to the one after its first value (null runs may come first): a
    // re-based first value can join what comes before it and the pair after it, but not the
    // pairs beyond, which then start just as they would have here. Those are copied as they are.
    Reader r(std::span<const std::uint8_t>(next.out_));
    bool done = false;
    while (!r.at_end() && !done) {
        done = rebased;  // this pair comes after the one that held the first value
        const std::int64_t n = *r.sleb();
        if (n > 0) {
            T v = *read_raw<T>(r);
            append(value(v));
            append_repeat(v, static_cast<std::uint64_t>(n) - 1);
        } else if (n < 0) {
            for (std::int64_t k = 0; k < -n; ++k) append(value(*read_raw<T>(r)));
        } else {
            append_nulls(*r.uleb());
        }
    }
    if (r.at_end()) {
        replay_pending(next);
    } else {
        flush();
        out_.insert(out_.end(), next.out_.begin() + static_cast<std::ptrdiff_t>(r.position()), next.out_.end());
        state_ = next.state_;
        count_ = next.count_;
        last_ = std::move(next.last_);
        literal_ = std::move(next.literal_);
    }
    only_nulls_ = only_nulls_ && next.only_nulls_;
}

template <class T>
void RleWriter<T>::append_slow(const std::optional<T>& value) {
    if (value) only_nulls_ = false;
    switch (state_) {
        case State::Empty:
            if (value) {
                state_ = State::Lone;
                last_ = value;
            } else {
                state_ = State::Nulls;
                count_ = 1;
            }
            return;
        case State::Nulls:
            if (!value) {
                ++count_;
                return;
            }
            flush();
            state_ = State::Lone;
            last_ = value;
            return;
        case State::Lone:
            if (value && *value == *last_) {
                state_ = State::Run;
                count_ = 2;
                return;
            }
            if (value) {
                literal_.push_back(std::move(*last_));
                last_ = value;
                state_ = State::Literal;
                return;
            }
            flush();
            state_ = State::Nulls;
            count_ = 1;
            return;
        case State::Run:
            if (value && *value == *last_) {
                ++count_;
                return;
            }
            flush();
            if (value) {
                state_ = State::Lone;
                last_ = value;
            } else {
                state_ = State::Nulls;
                count_ = 1;
            }
            return;
        case State::Literal:
            if (value && *value == *last_) {
                // The pending value starts a run: the literal ends before it.
                T run_value = std::move(*last_);
                last_ = std::move(literal_.back());
                literal_.pop_back();
                flush_literal();
                state_ = State::Run;
                last_ = std::move(run_value);
                count_ = 2;
                return;
            }
            if (value) {
                literal_.push_back(std::move(*last_));
                last_ = value;
                return;
            }
            flush();
            state_ = State::Nulls;
            count_ = 1;
            return;
    }
}

template <class T>
Bytes RleWriter<T>::finish() {
    if (only_nulls_) {
        out_.clear();
        state_ = State::Empty;
        return {};
    }
    flush();
    only_nulls_ = true;
    return std::move(out_);
}

template <class T>
Result<T> RleReader<T>::read_value() {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        return r_.uleb();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return r_.sleb();
    } else {
        return detail::read_utf8(r_);
    }
}

template <class T>
Result<std::optional<T>> RleReader<T>::next() {
    while (left_ == 0) {
        if (r_.at_end()) return welm::unexpected(Error{"column has no values left"});
        auto n = r_.sleb();
        if (!n) return welm::unexpected(n.error());
        if (*n > 0) {
            auto v = read_value();
            if (!v) return welm::unexpected(v.error());
            run_ = Run::Repeat;
            repeat_ = std::move(*v);
            left_ = static_cast<std::uint64_t>(*n);
        } else if (*n < 0) {
            run_ = Run::Literal;
            left_ = std::uint64_t{0} - static_cast<std::uint64_t>(*n);
        } else {
            auto count = r_.uleb();
            if (!count) return welm::unexpected(count.error());
            run_ = Run::Nulls;
            left_ = *count;
        }
    }
    --left_;
    switch (run_) {
        case Run::Repeat:
            return std::optional<T>(repeat_);
        case Run::Literal: {
            auto v = read_value();
            if (!v) return welm::unexpected(v.error());
            return std::optional<T>(std::move(*v));
        }
        case Run::Nulls:
        case Run::None:
            break;
    }
    return std::optional<T>();
}

}  // namespace automerge_doc::codec
