// The column layout of the format, written down once: every column of a change chunk's ops, of a
// document chunk's ops and of a document chunk's changes, by what it holds, with its spec
// (`id << 4 | type`). Readers and writers name columns only through this table.
//
// The op columns of a change chunk are object, key, insert, action, value, preds and the mark
// columns; a document chunk's add the op id and hold successors in place of preds. A document
// chunk also has one row per change in its change columns.
#pragma once

#include <cstdint>

#include "automerge_doc/codec/column_section.h"

namespace automerge_doc::codec {

// Op columns, one row per op.
namespace op_col {
// 0x01, 0x02: the object; null for the root.
inline constexpr std::uint32_t kObjActor = column_spec(0, ColumnType::Actor);
inline constexpr std::uint32_t kObjCounter = column_spec(0, ColumnType::Uleb);
// 0x11, 0x13: list ops, the element (counter 0 and a null actor: the head); 0x15: map ops, the key.
inline constexpr std::uint32_t kKeyActor = column_spec(1, ColumnType::Actor);
inline constexpr std::uint32_t kKeyCounter = column_spec(1, ColumnType::Delta);
inline constexpr std::uint32_t kKeyString = column_spec(1, ColumnType::String);
// 0x21, 0x23: the op's id; documents only (a change's ops count up from its start op).
inline constexpr std::uint32_t kIdActor = column_spec(2, ColumnType::Actor);
inline constexpr std::uint32_t kIdCounter = column_spec(2, ColumnType::Delta);
// 0x34: whether the op makes a new list element.
inline constexpr std::uint32_t kInsert = column_spec(3, ColumnType::Boolean);
// 0x42: the action code.
inline constexpr std::uint32_t kAction = column_spec(4, ColumnType::Uleb);
// 0x56, 0x57: the value.
inline constexpr std::uint32_t kValueMeta = column_spec(5, ColumnType::ValueMeta);
inline constexpr std::uint32_t kValue = column_spec(5, ColumnType::Value);
// 0x70, 0x71, 0x73: changes, the ops this one overwrites or deletes, sorted by op id.
inline constexpr std::uint32_t kPredCount = column_spec(7, ColumnType::Group);
inline constexpr std::uint32_t kPredActor = column_spec(7, ColumnType::Actor);
inline constexpr std::uint32_t kPredCounter = column_spec(7, ColumnType::Delta);
// 0x80, 0x81, 0x83: documents, the ops that overwrote or deleted this one, sorted by op id.
inline constexpr std::uint32_t kSuccCount = column_spec(8, ColumnType::Group);
inline constexpr std::uint32_t kSuccActor = column_spec(8, ColumnType::Actor);
inline constexpr std::uint32_t kSuccCounter = column_spec(8, ColumnType::Delta);
// 0x94, 0xa5: marks only.
inline constexpr std::uint32_t kExpand = column_spec(9, ColumnType::Boolean);
inline constexpr std::uint32_t kMarkName = column_spec(10, ColumnType::String);
}  // namespace op_col

// Change columns of a document chunk, one row per change.
namespace change_col {
// 0x01: the author; 0x03: seq; 0x13: max op; 0x23: time; 0x35: message (null: none).
inline constexpr std::uint32_t kActor = column_spec(0, ColumnType::Actor);
inline constexpr std::uint32_t kSeq = column_spec(0, ColumnType::Delta);
inline constexpr std::uint32_t kMaxOp = column_spec(1, ColumnType::Delta);
inline constexpr std::uint32_t kTime = column_spec(2, ColumnType::Delta);
inline constexpr std::uint32_t kMessage = column_spec(3, ColumnType::String);
// 0x40, 0x43: the rows of its deps, in the order of their hashes.
inline constexpr std::uint32_t kDepsCount = column_spec(4, ColumnType::Group);
inline constexpr std::uint32_t kDepsIndex = column_spec(4, ColumnType::Delta);
// 0x56, 0x57: the change's extra bytes, as a bytes value.
inline constexpr std::uint32_t kExtraMeta = column_spec(5, ColumnType::ValueMeta);
inline constexpr std::uint32_t kExtra = column_spec(5, ColumnType::Value);
}  // namespace change_col

// Which op columns a kind of chunk has: documents add the op id and keep successors where
// changes keep preds.
struct OpLayout {
    bool with_ids = false;
    std::uint32_t group_count = 0;
    std::uint32_t group_actor = 0;
    std::uint32_t group_counter = 0;
    const char* group_name = "";  // "pred" or "successor", for errors
};

inline constexpr OpLayout kChangeOps{false, op_col::kPredCount, op_col::kPredActor,
                                     op_col::kPredCounter, "pred"};
inline constexpr OpLayout kDocumentOps{true, op_col::kSuccCount, op_col::kSuccActor,
                                       op_col::kSuccCounter, "successor"};

// Whether `spec` (DEFLATE bit cleared) is an op column of the layout.
constexpr bool is_op_column(std::uint32_t spec, const OpLayout& layout) {
    switch (spec) {
        case op_col::kObjActor:
        case op_col::kObjCounter:
        case op_col::kKeyActor:
        case op_col::kKeyCounter:
        case op_col::kKeyString:
        case op_col::kInsert:
        case op_col::kAction:
        case op_col::kValueMeta:
        case op_col::kValue:
        case op_col::kExpand:
        case op_col::kMarkName:
            return true;
        case op_col::kIdActor:
        case op_col::kIdCounter:
            return layout.with_ids;
        default:
            return spec == layout.group_count || spec == layout.group_actor ||
                   spec == layout.group_counter;
    }
}

// Whether `spec` (DEFLATE bit cleared) is a change column of a document.
constexpr bool is_change_column(std::uint32_t spec) {
    switch (spec) {
        case change_col::kActor:
        case change_col::kSeq:
        case change_col::kMaxOp:
        case change_col::kTime:
        case change_col::kMessage:
        case change_col::kDepsCount:
        case change_col::kDepsIndex:
        case change_col::kExtraMeta:
        case change_col::kExtra:
            return true;
        default:
            return false;
    }
}

}  // namespace automerge_doc::codec
