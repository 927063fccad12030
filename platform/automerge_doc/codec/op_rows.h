// The op columns that change chunks and document chunks share: object, key, insert, action,
// value, a group of op ids (preds in a change, successors in a document) and the mark columns.
// Documents add the op id columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "automerge_doc/change.h"
#include "automerge_doc/codec/columns.h"
#include "automerge_doc/types.h"

namespace automerge_doc::codec {

// An op as its columns store it.
struct OpRow {
    std::optional<OpId> id;  // documents only
    ObjId obj;
    OpKey key;
    bool insert = false;
    Action action = Action::Set;
    Scalar value = Null{};
    std::vector<OpId> group;  // preds (change chunk) or successors (document chunk)
    bool expand = false;
    std::optional<std::string> mark_name;
};

struct OpLayout {
    bool with_ids = false;        // id actor 0x21 and id counter 0x23
    std::uint32_t group_id = 7;   // 7: preds 0x70/0x71/0x73; 8: successors 0x80/0x81/0x83
};

inline constexpr OpLayout kChangeOps{false, 7};
inline constexpr OpLayout kDocumentOps{true, 8};

bool is_op_column(std::uint32_t spec, const OpLayout& layout);

// Reads every op row. `rows_left` is how many ops plus group entries may still be read; it is
// decreased by what was read.
Result<std::vector<OpRow>> read_op_rows(const std::vector<Column>& columns, const std::vector<Bytes>& actors,
                                        const OpLayout& layout, std::size_t& rows_left);

// "more than N ops and preds": the error for an exhausted row budget.
Error too_many_rows(std::size_t max_rows);

}  // namespace automerge_doc::codec
