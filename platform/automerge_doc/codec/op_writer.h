// Writing op rows: the one writer of op columns, for change chunks (preds, mark columns) and
// document chunks (op ids, successors). Rows are written field by field in column order; the
// columns come out in their canonical form under the specs of the column table.
//
// A document is written in parts by several threads: each part's writer covers a run of rows,
// and join() puts a column of all parts together as one writer would have written it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "automerge_doc/change.h"
#include "automerge_doc/codec/boolean.h"
#include "automerge_doc/codec/column_section.h"
#include "automerge_doc/codec/delta.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_columns.h"
#include "automerge_doc/codec/op_rows.h"
#include "automerge_doc/codec/rle.h"
#include "automerge_doc/codec/value_column.h"
#include "automerge_doc/types.h"

namespace automerge_doc::codec {

class OpColumnWriter {
  public:
    // The writer's columns, in the order of the column table.
    enum Index : std::size_t {
        kObjActor,
        kObjCounter,
        kKeyActor,
        kKeyCounter,
        kKeyString,
        kIdActor,
        kIdCounter,
        kInsert,
        kAction,
        kValueMeta,
        kValue,
        kGroupCount,
        kGroupActor,
        kGroupCounter,
        kExpand,
        kMarkName,
        kColumns,
    };

    explicit OpColumnWriter(const OpLayout& layout) : layout_(layout) {}

    // Room for each column, as `sizes` (kColumns of them, say from an earlier encoding) give it.
    void reserve(std::span<const std::size_t> sizes);

    // ---- one row, field by field
    void object(const std::optional<ActorCounter>& obj) {
        if (obj) {
            obj_actor_.append(obj->actor);
            obj_counter_.append(obj->counter);
        } else {
            obj_actor_.append_null();
            obj_counter_.append_null();
        }
    }
    void map_key(std::string_view key) {
        key_actor_.append_null();
        key_counter_.append_null();
        key_string_.append(key);
    }
    // The element a list op refers to; none: the head of the list.
    void element_key(const std::optional<ActorCounter>& elem) {
        if (elem) {
            key_actor_.append(elem->actor);
            key_counter_.append(static_cast<std::int64_t>(elem->counter));
        } else {
            key_actor_.append_null();
            key_counter_.append(0);
        }
        key_string_.append_null();
    }
    void id(const ActorCounter& id) {
        id_actor_.append(id.actor);
        id_counter_.append(static_cast<std::int64_t>(id.counter));
    }
    void insert(bool insert) { insert_.append(insert); }
    void action(Action action) { action_.append(static_cast<std::uint64_t>(action)); }
    void value(const Scalar& value) {
        const std::size_t before = value_.size();
        const std::uint8_t code = append_scalar(value_, value);
        value_meta_.append(std::uint64_t{value_.size() - before} << 4 | code);
    }
    // A value by its type code and number: null and booleans (the number unused), uint, int,
    // counter and timestamp (their bits), f64 (its bits).
    void value_number(std::uint8_t code, std::uint64_t number);
    // A string, bytes or a value of an unknown type code.
    void value_bytes(std::uint8_t code, std::string_view bytes) {
        value_.insert(value_.end(), bytes.begin(), bytes.end());
        value_meta_.append(std::uint64_t{bytes.size()} << 4 | code);
    }
    void group(std::span<const ActorCounter> entries) {
        group_count(entries.size());
        for (const ActorCounter& e : entries) group_entry(e);
    }
    void group_count(std::uint64_t n) { group_count_.append(n); }
    void group_entry(const ActorCounter& e) {
        group_actor_.append(e.actor);
        group_counter_.append(static_cast<std::int64_t>(e.counter));
    }
    // Change chunks: the mark columns of a row.
    void mark(bool expand, std::optional<std::string_view> name) {
        expand_.append(expand);
        any_expand_ = any_expand_ || expand;
        mark_name_.append(name);
    }

    // ---- many rows at once (documents)
    // `n` rows of one object, each inserting a set op right after the row before (the first after
    // `origin`, none: the head), with consecutive op ids from `first` and no successors: every
    // field but the values, which value_number / value_bytes then give one by one.
    void insert_run(const std::optional<ActorCounter>& obj,
                    const std::optional<ActorCounter>& origin, const ActorCounter& first,
                    std::uint64_t n);

    // ---- compressing as the rows come (one writer, no parts)
    // From now on, a column that has gathered kPieceBytes of encoded bytes is compressed at zlib
    // `level` as a piece of its DEFLATE stream by settle(), and those bytes go: a long document is
    // never held uncompressed in full. finish() gives such columns compressed; the others as
    // before.
    static constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
    void compress_pieces(int level) {
        pieces_ = true;
        piece_level_ = level;
    }
    // Between rows: compresses the columns that have gathered a piece.
    void settle() {
        if (!pieces_) return;
        for (std::size_t c = 0; c < kColumns; ++c) {
            if (written(c).size() >= kPieceBytes) compress_piece(c);
        }
    }
    // After finish(): each column's encoded size before compression (kColumns of them).
    const std::array<std::size_t, kColumns>& encoded_sizes() const { return encoded_; }

    // Column `c` of all parts, in order, as one writer would have written it; takes the
    // column's bytes from the parts. The values (kValue) are only concatenated.
    static ColumnOut join(std::size_t c, std::span<OpColumnWriter*> parts);
    // The raw value bytes so far: a part's may be compressed on its own.
    Bytes& raw_values() { return value_; }
    // The columns of the layout, empty ones included (write_columns leaves them out).
    std::vector<ColumnOut> finish();
    static std::uint32_t spec(std::size_t c, const OpLayout& layout);

  private:
    Bytes& written(std::size_t c);
    void compress_piece(std::size_t c);

    OpLayout layout_;
    UlebWriter obj_actor_, obj_counter_, key_actor_, id_actor_, action_, value_meta_, group_count_,
        group_actor_;
    DeltaWriter key_counter_, id_counter_, group_counter_;
    StringWriter key_string_, mark_name_;
    BooleanWriter insert_, expand_;
    Bytes value_;
    bool any_expand_ = false;
    bool pieces_ = false;
    int piece_level_ = 1;
    std::array<std::vector<Bytes>, kColumns> packed_;  // each column's compressed pieces so far
    std::array<std::size_t, kColumns> encoded_{};
};

}  // namespace automerge_doc::codec
