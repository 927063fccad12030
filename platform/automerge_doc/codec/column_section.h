// Column sections: the columns of a document's changes, of a document's ops and of a change's
// ops are each stored as metadata (a uLEB count, then a uLEB spec and a uLEB byte length per
// column) followed by the columns' bytes in metadata order. A spec is `id << 4 | deflate << 3 |
// type`; columns are sorted by spec with the DEFLATE bit cleared, and empty columns are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "automerge_doc/codec/deflate.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/types.h"

namespace automerge_doc::codec {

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

constexpr ColumnType column_type(std::uint32_t spec) {
    return static_cast<ColumnType>(spec & 7);
}

// "0x57": how errors name a column.
std::string spec_name(std::uint32_t spec);

struct ColumnMeta {
    std::uint32_t spec = 0;  // as stored, with the DEFLATE bit
    std::uint64_t length = 0;
};

// Column metadata. Refuses specs above 32 bits and columns that are not in ascending order of
// spec (DEFLATE bit cleared) or appear twice.
Result<std::vector<ColumnMeta>> read_column_metadata(Reader& r);

struct Column {
    std::uint32_t spec = 0;  // DEFLATE bit cleared
    std::span<const std::uint8_t> stored;
    GrownBytes inflated;  // the column's bytes when it was stored DEFLATEd
    bool deflated = false;

    std::span<const std::uint8_t> data() const {
        return deflated ? std::span<const std::uint8_t>(inflated) : stored;
    }
};

// The data of column `spec` among `columns`, or none when the section leaves it out.
std::optional<std::span<const std::uint8_t>> find_column(const std::vector<Column>& columns,
                                                         std::uint32_t spec);

// Reads the data of the columns that `meta` describes, inflating DEFLATEd ones when allowed, to
// at most `max_inflated` bytes all together. Large columns are inflated on a few threads at once.
// `meanwhile`, when given, is called once on this thread while they are (before they are, when
// there are no threads), whatever comes of the columns.
Result<std::vector<Column>> read_column_data(Reader& r, std::span<const ColumnMeta> meta,
                                             bool allow_deflate, std::size_t max_inflated,
                                             const std::function<void()>& meanwhile = {});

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

}  // namespace automerge_doc::codec
