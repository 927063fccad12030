#include "automerge_doc/codec/column_section.h"

#include <algorithm>
#include <cstdio>
#include <limits>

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
                                             bool allow_deflate, std::size_t max_inflated) {
    std::vector<Column> out;
    out.reserve(meta.size());
    for (const auto& m : meta) {
        auto stored = r.bytes(m.length);
        if (!stored) {
            return fail("column " + spec_name(m.spec) + " is truncated: " + stored.error().message);
        }
        Column c;
        c.spec = m.spec & ~kDeflateBit;
        c.stored = *stored;
        if (m.spec & kDeflateBit) {
            if (!allow_deflate) {
                return fail("column " + spec_name(m.spec) +
                            " is DEFLATE-compressed where compression is not allowed");
            }
            auto inflated = inflate_raw(*stored, max_inflated);
            if (!inflated)
                return fail("column " + spec_name(m.spec) + ": " + inflated.error().message);
            c.inflated = std::move(*inflated);
            c.deflated = true;
        }
        out.push_back(std::move(c));
    }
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
    }
}

}  // namespace automerge_doc::codec
