// Reading op rows: the one reader of the op columns of change chunks and document chunks. It
// streams the columns row by row into a caller's OpRow, checking each row's form as it goes (ids,
// keys, actor indices, actions, values, group entries), and allocates nothing per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automerge_doc/change.h"
#include "automerge_doc/codec/boolean.h"
#include "automerge_doc/codec/column_section.h"
#include "automerge_doc/codec/delta.h"
#include "automerge_doc/codec/op_columns.h"
#include "automerge_doc/codec/rle.h"
#include "automerge_doc/codec/value_column.h"
#include "automerge_doc/types.h"

namespace automerge_doc::codec {

// An op id, object id or element id as columns store it: the actor as an index into the chunk's
// actor table.
struct ActorCounter {
    std::uint64_t actor = 0;
    std::uint64_t counter = 0;
    bool operator==(const ActorCounter&) const = default;
};

// One op row as stored. Strings, the value's bytes and the group entries are views into the
// columns (the group into the reader), valid until the reader's next row.
struct OpRow {
    enum class Key : std::uint8_t { Map, Head, Element };

    std::optional<ActorCounter> obj;  // none: the root
    Key key = Key::Map;
    std::string_view key_string;  // Map
    ActorCounter key_elem;        // Element
    ActorCounter id;              // documents only
    bool insert = false;
    Action action = Action::Set;
    RawScalar value;                      // null when the value columns are absent
    std::span<const ActorCounter> group;  // preds (change chunk) or successors (document chunk)
    bool expand = false;
    std::optional<std::string_view> mark_name;
};

class OpRowReader {
    template <class R>
    struct Col {
        std::uint32_t spec = 0;
        bool present = false;
        R reader;
        void open(std::uint32_t s, const std::vector<Column>& columns) {
            spec = s;
            if (auto data = find_column(columns, s)) {
                present = true;
                reader = R(*data);
            }
        }
        bool has_more() { return present && !reader.at_end(); }
    };
    // What moves as rows are read: the row, and where each column is.
    struct Cursor {
        std::size_t row = 0;
        Col<UlebReader> obj_actor, obj_counter, key_actor, id_actor, action, group_count,
            group_actor;
        Col<DeltaReader> key_counter, id_counter, group_counter;
        Col<StringReader> key_string, mark_name;
        Col<BooleanReader> insert, expand;
        ValueReader value;
    };

  public:
    // `actors`: the size of the chunk's actor table. `rows_left`: how many ops plus group entries
    // may still be read; decreased by what is read.
    OpRowReader(const std::vector<Column>& columns, const OpLayout& layout, std::size_t actors,
                std::size_t& rows_left);

    // Whether another row follows.
    bool more() { return rows_known_ ? at_.row < rows_ : more_slow(); }
    Result<void> next(OpRow& row);
    // next() for a reader that needs only each row's id and group (documents only): the other
    // fields of `row` are left as they are and their columns neither read nor checked, so a
    // position taken after it is not one to read whole rows from. Only for a reader whose row
    // count is known (rows_known()).
    Result<void> next_ids(OpRow& row);
    bool rows_known() const { return rows_known_; }
    // After the last row: nothing left over in the group and value columns.
    Result<void> finish();

    // Where the reader is, between two rows. A reader sent back to a position it passed reads
    // the same rows from there again (counted against the row budget again): readers that need
    // a few rows of long columns more than once keep positions rather than reading from the
    // start each time.
    class Position {
        friend class OpRowReader;
        Cursor at_;
    };
    Position position() const {
        Position p;
        p.at_ = at_;
        return p;
    }
    void seek(const Position& p) { at_ = p.at_; }
    // The index of the next row.
    std::size_t row() const { return at_.row; }

  private:
    // The next value of a column, or `fallback` when the column is absent; false (with the
    // failure noted) when the column fails.
    template <class R, class V>
    bool get(Col<R>& c, V& out, const V& fallback) {
        if (!c.present) {
            out = fallback;
            return true;
        }
        if (c.reader.step(out)) return true;
        failed_spec_ = c.spec;
        failed_ended_ = c.reader.ended();
        failed_error_ = c.reader.error();
        return false;
    }
    // The row's group into group_.
    Result<void> read_group();
    // The row's op id into `op.id`; an error for a missing, non-positive or unknown id.
    Result<void> read_id(OpRow& op);
    Error column_failure() const;
    Error row_error(const std::string& what) const;
    bool more_slow();
    bool check_actor(std::uint64_t index) const { return index < actors_; }
    Error actor_error(std::uint64_t index) const;
    bool take_row() {
        if (rows_left_ == 0) return false;
        --rows_left_;
        return true;
    }

    OpLayout layout_;
    std::size_t actors_;
    std::size_t& rows_left_;
    std::size_t max_rows_;
    // How many rows the columns hold, when every column could be counted.
    bool rows_known_ = false;
    std::uint64_t rows_ = 0;
    Cursor at_;
    bool has_value_meta_ = false;
    bool has_value_ = false;
    std::vector<ActorCounter> group_;
    std::uint32_t failed_spec_ = 0;
    bool failed_ended_ = false;
    std::string failed_error_;
};

// Counts ahead, from the object columns alone, how many rows in a row name one object, so that
// a reader can make room for an object's ops before it reads them. It steps run by run: the rows
// of one object stored as a repeat cost one step whatever their number. Malformed columns end
// the count (the rows reader reports them).
class ObjectRows {
  public:
    explicit ObjectRows(const std::vector<Column>& columns);
    // How many rows from `row` on name the object row `row` names, at most `most`; 0 when the
    // columns end or fail there. `row` never goes back from one call to the next.
    std::uint64_t count_from(std::uint64_t row, std::uint64_t most);

  private:
    struct Pending {
        bool present = false;
        UlebReader reader;
        std::optional<std::uint64_t> value;
        std::uint64_t left = 0;  // rows `value` still stands for
        bool failed = false;
        // Makes `left` at least 1, unless the column ends or fails.
        bool fill();
    };
    // Takes `n` rows (at most what both hold).
    void take(std::uint64_t n);

    Pending actor_, counter_;
    std::uint64_t at_ = 0;  // the row the pending values start at
};

// How many of the op columns' rows make an object (counted run by run of the action column);
// none when the column is malformed.
std::optional<std::uint64_t> count_made_objects(const std::vector<Column>& columns);

// An id of a row, its actor looked up in the chunk's actor table (the reader checked the index).
inline OpId op_id_of(const ActorCounter& id, std::span<const Bytes> actors) {
    return OpId{id.counter, actors[id.actor]};
}

// The fields change ops and document ops share, from one row; the row's group (a change op's
// preds, a document op's successors) goes to `group`.
template <class Op>
void fill_op(const OpRow& row, std::span<const Bytes> actors, Op& op, std::vector<OpId>& group) {
    if (row.obj) op.obj = ObjId{op_id_of(*row.obj, actors)};
    switch (row.key) {
        case OpRow::Key::Map:
            op.key = std::string(row.key_string);
            break;
        case OpRow::Key::Head:
            op.key = ElemKey{};
            break;
        case OpRow::Key::Element:
            op.key = ElemKey{op_id_of(row.key_elem, actors)};
            break;
    }
    op.insert = row.insert;
    op.action = row.action;
    op.value = to_scalar(row.value);
    group.reserve(row.group.size());
    for (const ActorCounter& entry : row.group) group.push_back(op_id_of(entry, actors));
    op.expand = row.expand;
    if (row.mark_name) op.mark_name = std::string(*row.mark_name);
}

// The rows (ops plus group entries) that op columns claim, counted run by run from the action
// and group count columns: a chunk past its row budget is refused before a row is read.
std::uint64_t claimed_rows(const std::vector<Column>& columns, const OpLayout& layout);

// "more than N rows (...)": the error for an exhausted row budget.
Error too_many_rows(std::size_t max_rows);

}  // namespace automerge_doc::codec
