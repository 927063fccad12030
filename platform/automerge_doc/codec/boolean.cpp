/*
 * Merges, finishes and reads boolean columns stored as counts of alternating runs, starting with
 * false.
 */
#include "automerge_doc/codec/boolean.h"

namespace automerge_doc::codec {

// Replays next's finished runs, alternating from false, and then its pending run through
// append_run. A run that has the same value on both sides of the join merges into one count.
void BooleanWriter::absorb(BooleanWriter&& next) {
    Reader r(std::span<const std::uint8_t>(next.out_));
    bool value = false;
    while (!r.at_end()) {
        append_run(value, *r.uleb());
        value = !value;
    }
    append_run(next.current_, next.count_);
    any_ = any_ || next.any_;
}

Bytes BooleanWriter::finish() {
    if (!any_) return {};
    write_uleb(out_, count_);
    any_ = false;
    current_ = false;
    count_ = 0;
    return std::move(out_);
}

bool BooleanReader::at_end() {
    // Skips zero-length runs, such as the leading 0 of a column that starts with true.
    while (left_ == 0 && !r_.at_end()) {
        const Reader saved = r_;
        auto n = r_.uleb();
        if (!n) {
            r_ = saved;  // next() reports the error
            return false;
        }
        value_ = !value_;
        left_ = *n;
    }
    return left_ == 0;
}

Result<bool> BooleanReader::next_slow() {
    while (left_ == 0) {
        if (r_.at_end()) return fail(kNoValuesLeft);
        auto n = r_.uleb();
        if (!n) return fail(n.error());
        value_ = !value_;
        left_ = *n;
    }
    --left_;
    return value_;
}

}  // namespace automerge_doc::codec
