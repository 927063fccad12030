#include "automerge_doc/codec/column_section.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "automerge_doc/codec/deflate.h"

namespace automerge_doc::codec {

std::string spec_name(std::uint32_t spec) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(spec));
    return buf;
}

Result<std::vector<ColumnMeta>> read_column_metadata(Reader& r) {
    auto count = r.uleb();
    if (!count) return fail(count.error());
    // Every entry takes at least two bytes: refuse a count the data cannot hold before allocating.
    if (*count > r.remaining() / 2) {
        return fail("column count " + std::to_string(*count) + " exceeds the data");
    }
    std::vector<ColumnMeta> out;
    out.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto spec = r.uleb();
        if (!spec) return fail(spec.error());
        auto length = r.uleb();
        if (!length) return fail(length.error());
        if (*spec > std::numeric_limits<std::uint32_t>::max())
            return fail("column spec out of range");
        const auto s = static_cast<std::uint32_t>(*spec);
        if (!out.empty() && (s & ~kDeflateBit) <= (out.back().spec & ~kDeflateBit)) {
            return fail("column " + spec_name(s) + " is out of order or repeated");
        }
        out.push_back(ColumnMeta{s, *length});
    }
    return out;
}

std::optional<std::span<const std::uint8_t>> find_column(const std::vector<Column>& columns,
                                                         std::uint32_t spec) {
    for (const Column& c : columns) {
        if (c.spec == spec) return c.data();
    }
    return std::nullopt;
}

Result<std::vector<Column>> read_column_data(Reader& r, std::span<const ColumnMeta> meta,
                                             bool allow_deflate, std::size_t max_inflated,
                                             const std::function<void()>& meanwhile) {
    std::vector<Column> out;
    out.reserve(meta.size());
    // Where the columns are, up to the first that is cut short or not allowed (its error is
    // reported once the columns before it have inflated, as when they are taken in turn).
    std::optional<std::string> stop;
    for (const auto& m : meta) {
        auto stored = r.bytes(m.length);
        if (!stored) {
            stop = "column " + spec_name(m.spec) + " is truncated: " + stored.error().message;
            break;
        }
        if ((m.spec & kDeflateBit) && !allow_deflate) {
            stop = "column " + spec_name(m.spec) +
                   " is DEFLATE-compressed where compression is not allowed";
            break;
        }
        Column& c = out.emplace_back();
        c.spec = m.spec & ~kDeflateBit;
        c.stored = *stored;
        c.deflated = (m.spec & kDeflateBit) != 0;
    }

    // The DEFLATEd columns, each to at most the whole budget, and all of them from one budget they
    // share: however many columns a section has, what they hold together stays within it.
    std::vector<std::size_t> deflated;
    std::size_t deflated_bytes = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!out[i].deflated) continue;
        deflated.push_back(i);
        deflated_bytes += out[i].stored.size();
    }
    std::vector<std::optional<std::string>> errors(out.size());
    InflateBudget budget(max_inflated);
    const auto inflate_column = [&](std::size_t i) {
        auto inflated = inflate_raw_grown(out[i].stored, max_inflated, &budget);
        if (inflated) {
            out[i].inflated = std::move(*inflated);
        } else {
            errors[i] =
                "column " + spec_name(out[i].spec | kDeflateBit) + ": " + inflated.error().message;
        }
    };
    // A long document's columns inflate to megabytes each, which takes this thread tens of
    // milliseconds one after another: from a megabyte stored, a few threads take them largest
    // first. Smaller sections are inflated here (for them the threads cost more than they save).
    constexpr std::size_t kThreadedFrom = std::size_t{1} << 20;
    constexpr std::size_t kThreads = 4;
    if (deflated.size() > 1 && deflated_bytes >= kThreadedFrom) {
        std::sort(deflated.begin(), deflated.end(), [&](std::size_t a, std::size_t b) {
            return out[a].stored.size() > out[b].stored.size();
        });
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < deflated.size();)
                inflate_column(deflated[k]);
        };
        std::vector<std::thread> threads;
        for (std::size_t t = 1; t < std::min(kThreads, deflated.size()); ++t) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no thread to spare: this one takes the rest
            }
        }
        if (meanwhile) meanwhile();
        work();
        for (std::thread& t : threads) t.join();
    } else {
        if (meanwhile) meanwhile();
        for (std::size_t i : deflated) inflate_column(i);
    }
    const std::string over_budget = "the columns inflate to more than " + std::to_string(max_inflated) + " bytes";
    if (budget.spent) return fail(over_budget);
    std::size_t total = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (errors[i]) return fail(*errors[i]);
        total += out[i].inflated.size();
    }
    if (stop) return fail(*stop);
    if (total > max_inflated) return fail(over_budget);
    return out;
}

void write_columns(std::vector<ColumnOut> columns, std::optional<std::size_t> deflate_from,
                   Bytes& meta, Bytes& data, int deflate_level) {
    std::erase_if(columns, [](const ColumnOut& c) { return c.data.empty(); });
    std::stable_sort(columns.begin(), columns.end(),
                     [](const ColumnOut& a, const ColumnOut& b) { return a.spec < b.spec; });
    write_uleb(meta, columns.size());
    for (auto& c : columns) {
        std::uint32_t spec = c.spec & ~kDeflateBit;
        if (c.deflated) {
            spec |= kDeflateBit;
        } else if (deflate_from && c.data.size() >= *deflate_from) {
            c.data = deflate_raw(c.data, deflate_level);
            spec |= kDeflateBit;
        }
        write_uleb(meta, spec);
        write_uleb(meta, c.data.size());
        data.insert(data.end(), c.data.begin(), c.data.end());
        c.data = Bytes{};  // goes as soon as it is in `data`
    }
}

}  // namespace automerge_doc::codec
