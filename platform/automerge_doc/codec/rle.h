// Run-length encoded columns: the uLEB, sLEB, actor, group and string columns, and the base of
// the delta column. Pairs that start with an sLEB n: n > 0 repeats one value n times, n < 0 is
// followed by -n literal values, n = 0 by a uLEB count of nulls.
//
// The writer produces the one canonical form that change hashes depend on: every run of two or
// more equal values as a repeat, single values gathered into one literal, nothing at all for a
// column that holds only nulls. The reader streams values one at a time, so a short column that
// stands for many rows costs no memory until the rows are used.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/utf8.h"
#include "automerge_doc/types.h"

namespace automerge_doc::codec {

// How one value of an RLE column is stored. `View` is what writers take and readers hand out:
// strings as views (into the reader's column, or the caller's string).
template <class T>
struct RleValue;

template <>
struct RleValue<std::uint64_t> {
    using View = std::uint64_t;
    static void write(Bytes& out, View v) { write_uleb(out, v); }
    static Result<View> read(Reader& r) { return r.uleb(); }
    static bool try_read(Reader& r, View& out) { return r.try_uleb(out); }
};

template <>
struct RleValue<std::int64_t> {
    using View = std::int64_t;
    static void write(Bytes& out, View v) { write_sleb(out, v); }
    static Result<View> read(Reader& r) { return r.sleb(); }
    static bool try_read(Reader& r, View& out) { return r.try_sleb(out); }
};

template <>
struct RleValue<std::string> {
    using View = std::string_view;
    static void write(Bytes& out, View v) {
        write_uleb(out, v.size());
        out.insert(out.end(), v.begin(), v.end());
    }
    // Refuses strings that are not valid UTF-8.
    static Result<View> read(Reader& r) {
        auto bytes = r.length_prefixed();
        if (!bytes) return fail(bytes.error());
        if (!is_valid_utf8(*bytes)) return fail("string is not valid UTF-8");
        return View(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    static bool try_read(Reader& r, View& out) {
        const Reader start = r;
        std::uint64_t n = 0;
        if (!r.try_uleb(n) || n > r.remaining()) {
            r = start;
            return false;
        }
        const auto bytes = r.rest().first(static_cast<std::size_t>(n));
        if (!is_valid_utf8(bytes)) {
            r = start;
            return false;
        }
        r.skip(n);
        out = View(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }
};

template <class T>
class RleWriter {
  public:
    using View = typename RleValue<T>::View;

    // Inline for the common cases, a run or a run of nulls going on.
    void append(std::optional<View> value) {
        if (value) {
            if (state_ == State::Run && *value == View(last_)) {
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
    // n copies of `value`.
    void append_repeat(View value, std::uint64_t n) {
        if (n == 0) return;
        append(value);
        if (n == 1) return;
        append(value);  // now a run of this value
        count_ += n - 2;
    }
    void append_repeat_opt(std::optional<View> value, std::uint64_t n) {
        if (value) {
            append_repeat(*value, n);
        } else {
            append_nulls(n);
        }
    }
    void append_nulls(std::uint64_t n) {
        if (n == 0) return;
        append_null();
        count_ += n - 1;
    }
    // The encoded column; empty when it held only nulls.
    Bytes finish() {
        if (only_nulls_) {
            out_.clear();
            state_ = State::Empty;
            return {};
        }
        flush();
        only_nulls_ = true;
        return std::move(out_);
    }

    // Takes over `next`, a writer that encoded the values that follow this one's, so that this
    // writer holds what one writer would have written for all of them. `rebase` maps the first
    // value `next` holds (delta columns re-base it on this writer's last value).
    template <class F>
    void absorb(RleWriter&& next, F&& rebase);
    void absorb(RleWriter&& next) {
        absorb(std::move(next), [](View v) { return v; });
    }
    bool empty() const { return state_ == State::Empty && out_.empty(); }
    std::size_t byte_size() const { return out_.size(); }
    // The bytes written so far, which later values leave as they are: the caller may take them
    // away (a column compressed a piece at a time) and finish() then gives the rest.
    Bytes& written() { return out_; }
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

  private:
    enum class State { Empty, Nulls, Lone, Run, Literal };

    void append_slow(std::optional<View> value);
    void flush();
    void write_literal() {
        write_sleb(out_, -static_cast<std::int64_t>(literal_count_ + 1));
        out_.insert(out_.end(), literal_.begin(), literal_.end());
        RleValue<T>::write(out_, last_);
        literal_.clear();
        literal_count_ = 0;
    }

    State state_ = State::Empty;
    std::uint64_t count_ = 0;  // Nulls, Run
    T last_{};                 // Lone, Run, Literal (the pending last value of the literal)
    // Literal: the values before last_, encoded, and how many there are.
    Bytes literal_;
    std::uint64_t literal_count_ = 0;
    Bytes out_;
    bool only_nulls_ = true;
};

using UlebWriter = RleWriter<std::uint64_t>;  // uLEB, actor and group columns
using SlebWriter = RleWriter<std::int64_t>;
using StringWriter = RleWriter<std::string>;

// Streams the values of one RLE column. next() returns the next value (nullopt for a null), or
// an error when the column is malformed or has no values left.
template <class T>
class RleReader {
  public:
    using View = typename RleValue<T>::View;

    RleReader() = default;
    explicit RleReader(std::span<const std::uint8_t> data) : r_(data) {}

    bool at_end() const { return left_ == 0 && r_.at_end(); }
    Result<std::optional<View>> next() {
        std::optional<View> v;
        if (!step(v)) return fail(error_);
        return v;
    }
    // next() for hot loops: the next value into `out` (nullopt for a null), or false when the
    // column is malformed there or has no values left; then ended() and error() say which.
    bool step(std::optional<View>& out) {
        if (left_ != 0) {
            if (run_ == Run::Repeat) {
                --left_;
                out = repeat_;
                return true;
            }
            if (run_ == Run::Nulls) {
                --left_;
                out.reset();
                return true;
            }
        }
        return step_slow(out);
    }
    // step() for up to `most` (at least 1) equal values at once, as far as the pair being read
    // repeats one value: the value into `out`, how many were taken into `taken`.
    bool step_many(std::optional<View>& out, std::uint64_t most, std::uint64_t& taken) {
        if (!step(out)) return false;
        taken = 1;
        if (run_ == Run::Repeat || run_ == Run::Nulls) {
            const std::uint64_t more = std::min(left_, most - 1);
            left_ -= more;
            taken += more;
        }
        return true;
    }
    bool ended() const { return ended_; }
    const std::string& error() const { return error_; }

  private:
    bool step_slow(std::optional<View>& out);
    bool failed(std::string error, bool ended = false) {
        error_ = std::move(error);
        ended_ = ended;
        return false;
    }

    enum class Run { None, Repeat, Literal, Nulls };
    Reader r_;
    Run run_ = Run::None;
    std::uint64_t left_ = 0;
    View repeat_{};
    bool ended_ = false;
    std::string error_;
};

using UlebReader = RleReader<std::uint64_t>;
using SlebReader = RleReader<std::int64_t>;
using StringReader = RleReader<std::string>;  // views into the column; refuses invalid UTF-8

// How many values a column of the given type holds, counted pair by pair (a repeat costs the
// same whatever its length); none when the column is malformed.
std::optional<std::uint64_t> count_values(std::span<const std::uint8_t> data, std::uint8_t type);

// How many values an RLE column of uLEB values holds, and their sum (saturating), counted run
// by run: a repeat costs the same whatever its length.
struct RleTotals {
    std::uint64_t values = 0;
    std::uint64_t sum = 0;
};
Result<RleTotals> rle_totals(std::span<const std::uint8_t> data);

// Decodes a whole column into memory, refusing more than max_values values: for tests and for
// columns whose length is known to be small.
template <class R>
auto read_all(R reader, std::size_t max_values = 1 << 20)
    -> Result<std::vector<typename decltype(reader.next())::value_type>> {
    std::vector<typename decltype(reader.next())::value_type> out;
    while (!reader.at_end()) {
        if (out.size() >= max_values) return fail("column has too many values");
        auto v = reader.next();
        if (!v) return fail(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

// ---------------------------------------------------------------- template definitions

template <class T>
void RleWriter<T>::flush() {
    switch (state_) {
        case State::Empty:
            break;
        case State::Nulls:
            write_sleb(out_, 0);
            write_uleb(out_, count_);
            break;
        case State::Run:
            write_sleb(out_, static_cast<std::int64_t>(count_));
            RleValue<T>::write(out_, last_);
            break;
        case State::Lone:
        case State::Literal:
            write_literal();
            break;
    }
    state_ = State::Empty;
    count_ = 0;
}

template <class T>
void RleWriter<T>::append_slow(std::optional<View> value) {
    if (value) only_nulls_ = false;
    switch (state_) {
        case State::Empty:
            break;
        case State::Nulls:
            if (!value) {
                ++count_;
                return;
            }
            break;
        case State::Lone:
        case State::Literal:
            if (value && *value == View(last_)) {
                // The pending value starts a run: a literal before it ends there.
                if (state_ == State::Literal) {
                    write_sleb(out_, -static_cast<std::int64_t>(literal_count_));
                    out_.insert(out_.end(), literal_.begin(), literal_.end());
                    literal_.clear();
                    literal_count_ = 0;
                }
                state_ = State::Run;
                count_ = 2;
                return;
            }
            if (value) {
                RleValue<T>::write(literal_, last_);
                ++literal_count_;
                last_ = T(*value);
                state_ = State::Literal;
                return;
            }
            break;
        case State::Run:
            if (value && *value == View(last_)) {
                ++count_;
                return;
            }
            break;
    }
    flush();
    if (value) {
        state_ = State::Lone;
        last_ = T(*value);
    } else {
        state_ = State::Nulls;
        count_ = 1;
    }
}

template <class T>
template <class F>
void RleWriter<T>::absorb(RleWriter&& next, F&& rebase) {
    bool rebased = false;
    const auto value = [&](View v) -> View {
        if (rebased) return v;
        rebased = true;
        return static_cast<View>(rebase(v));
    };
    const auto replay_pending = [&](RleWriter& w) {
        switch (w.state_) {
            case State::Empty:
                break;
            case State::Nulls:
                append_nulls(w.count_);
                break;
            case State::Lone:
                append(value(View(w.last_)));
                break;
            case State::Run:
                append(value(View(w.last_)));
                append_repeat(View(w.last_), w.count_ - 1);
                break;
            case State::Literal: {
                Reader lr(std::span<const std::uint8_t>(w.literal_));
                for (std::uint64_t k = 0; k < w.literal_count_; ++k)
                    append(value(*RleValue<T>::read(lr)));
                append(value(View(w.last_)));
                break;
            }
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
            const View v = *RleValue<T>::read(r);
            append(value(v));
            append_repeat(v, static_cast<std::uint64_t>(n) - 1);
        } else if (n < 0) {
            for (std::int64_t k = 0; k < -n; ++k) append(value(*RleValue<T>::read(r)));
        } else {
            append_nulls(*r.uleb());
        }
    }
    if (r.at_end()) {
        replay_pending(next);
    } else {
        flush();
        out_.insert(out_.end(), next.out_.begin() + static_cast<std::ptrdiff_t>(r.position()),
                    next.out_.end());
        state_ = next.state_;
        count_ = next.count_;
        last_ = std::move(next.last_);
        literal_ = std::move(next.literal_);
        literal_count_ = next.literal_count_;
    }
    only_nulls_ = only_nulls_ && next.only_nulls_;
}

template <class T>
bool RleReader<T>::step_slow(std::optional<View>& out) {
    while (left_ == 0) {
        if (r_.at_end()) return failed("column has no values left", true);
        std::int64_t n = 0;
        if (!r_.try_sleb(n)) return failed(r_.sleb().error().message);
        if (n > 0) {
            View v{};
            if (!RleValue<T>::try_read(r_, v)) return failed(RleValue<T>::read(r_).error().message);
            run_ = Run::Repeat;
            repeat_ = v;
            left_ = static_cast<std::uint64_t>(n);
        } else if (n < 0) {
            run_ = Run::Literal;
            left_ = std::uint64_t{0} - static_cast<std::uint64_t>(n);
        } else {
            std::uint64_t count = 0;
            if (!r_.try_uleb(count)) return failed(r_.uleb().error().message);
            run_ = Run::Nulls;
            left_ = count;
        }
    }
    --left_;
    switch (run_) {
        case Run::Repeat:
            out = repeat_;
            return true;
        case Run::Literal: {
            View v{};
            if (!RleValue<T>::try_read(r_, v)) return failed(RleValue<T>::read(r_).error().message);
            out = v;
            return true;
        }
        case Run::Nulls:
        case Run::None:
            break;
    }
    out.reset();
    return true;
}

}  // namespace automerge_doc::codec
