/*
 * Counts the values of RLE columns without decoding them into memory. Both functions walk the same
 * pairs: an sLEB n, then one value repeated n times when n > 0, -n literal values when n < 0, or a
 * uLEB count of nulls when n is 0. rle_totals reads uLEB values and also sums them, while
 * count_values only skips values, in the form the column type gives. All totals saturate at
 * UINT64_MAX instead of wrapping, so a huge declared count cannot make a short column look small.
 */
#include "automerge_doc/codec/rle.h"

namespace automerge_doc::codec {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace

// A repeat costs one read whatever its count: a pair of 5 copies of 3 adds 5 to values and 15 to
// sum. Null runs add to values but not to sum; any malformed pair fails the whole call.
Result<RleTotals> rle_totals(std::span<const std::uint8_t> data) {
    Reader r(data);
    RleTotals t;
    while (!r.at_end()) {
        auto n = r.sleb();
        if (!n) return fail(n.error());
        if (*n > 0) {
            auto v = r.uleb();
            if (!v) return fail(v.error());
            const auto count = static_cast<std::uint64_t>(*n);
            t.values = saturating_add(t.values, count);
            t.sum = saturating_add(t.sum, saturating_mul(count, *v));
        } else if (*n < 0) {
            // Negating in unsigned arithmetic also works for the most negative sLEB, where
            // negating the signed value would overflow.
            const std::uint64_t count = std::uint64_t{0} - static_cast<std::uint64_t>(*n);
            for (std::uint64_t k = 0; k < count; ++k) {
                auto v = r.uleb();
                if (!v) return fail(v.error());
                t.sum = saturating_add(t.sum, *v);
            }
            t.values = saturating_add(t.values, count);
        } else {
            auto count = r.uleb();
            if (!count) return fail(count.error());
            t.values = saturating_add(t.values, *count);
        }
    }
    return t;
}

std::optional<std::uint64_t> count_values(std::span<const std::uint8_t> data, std::uint8_t type) {
    Reader r(data);
    std::uint64_t values = 0;
    // Boolean columns have no pairs: each uLEB is the length of the next run, alternating between
    // values, so the count is their sum.
    if (type == 4) {  // boolean: counts of alternating runs
        while (!r.at_end()) {
            std::uint64_t n = 0;
            if (!r.try_uleb(n)) return std::nullopt;
            values = saturating_add(values, n);
        }
        return values;
    }
    // Reads past one value as it is stored for this column type (3 delta, 5 string, anything else
    // uLEB); false when it is malformed or runs past the end.
    const auto skip_value = [&]() -> bool {
        switch (type) {
            case 3: {  // delta: sLEB
                std::int64_t v = 0;
                return r.try_sleb(v);
            }
            case 5: {  // string: length-prefixed
                std::uint64_t n = 0;
                return r.try_uleb(n) && r.skip(n);
            }
            default: {
                std::uint64_t v = 0;
                return r.try_uleb(v);
            }
        }
    };
    while (!r.at_end()) {
        std::int64_t n = 0;
        if (!r.try_sleb(n)) return std::nullopt;
        if (n > 0) {
            // A repeat stores its value once, so only one value is skipped but all n are counted.
            if (!skip_value()) return std::nullopt;
            values = saturating_add(values, static_cast<std::uint64_t>(n));
        } else if (n < 0) {
            const std::uint64_t count = std::uint64_t{0} - static_cast<std::uint64_t>(n);
            for (std::uint64_t k = 0; k < count; ++k) {
                if (!skip_value()) return std::nullopt;
            }
            values = saturating_add(values, count);
        } else {
            std::uint64_t count = 0;
            if (!r.try_uleb(count)) return std::nullopt;
            values = saturating_add(values, count);
        }
    }
    return values;
}

}  // namespace automerge_doc::codec
