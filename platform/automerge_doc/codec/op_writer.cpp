/*
 * Builds the op columns of a chunk, one encoder per column, and turns them into output columns.
 * Rows are written through the encoders, and value_number and insert_run fill several columns at
 * once. compress_piece can deflate a column's bytes part way through, as a non-final piece of one
 * stream. finish() ends every column the layout has, appends the remaining bytes as the final
 * piece where pieces exist and marks those columns deflated. join merges the same column of
 * several writers into the first one's encoder.
 */
#include "automerge_doc/codec/op_writer.h"

#include "automerge_doc/codec/deflate.h"

namespace automerge_doc::codec {

namespace {

// `parts` must not be empty. The encoders of the later parts are moved into parts[0]'s, after
// reserving their total size plus 16 bytes of room per part, and parts[0]'s encoder then holds the
// result.
template <class W>
Bytes join_member(W OpColumnWriter::*member, std::span<OpColumnWriter*> parts) {
    W& all = parts[0]->*member;
    std::size_t n = 16;
    for (OpColumnWriter* p : parts) n += (p->*member).byte_size() + 16;
    all.reserve(n);
    for (std::size_t k = 1; k < parts.size(); ++k) all.absorb(std::move(parts[k]->*member));
    return all.finish();
}

}  // namespace

// The group columns come from the layout, so one index yields preds or successors. Any index not
// listed maps to the mark-name column.
std::uint32_t OpColumnWriter::spec(std::size_t c, const OpLayout& layout) {
    switch (c) {
        case kObjActor:
            return op_col::kObjActor;
        case kObjCounter:
            return op_col::kObjCounter;
        case kKeyActor:
            return op_col::kKeyActor;
        case kKeyCounter:
            return op_col::kKeyCounter;
        case kKeyString:
            return op_col::kKeyString;
        case kIdActor:
            return op_col::kIdActor;
        case kIdCounter:
            return op_col::kIdCounter;
        case kInsert:
            return op_col::kInsert;
        case kAction:
            return op_col::kAction;
        case kValueMeta:
            return op_col::kValueMeta;
        case kValue:
            return op_col::kValue;
        case kGroupCount:
            return layout.group_count;
        case kGroupActor:
            return layout.group_actor;
        case kGroupCounter:
            return layout.group_counter;
        case kExpand:
            return op_col::kExpand;
        default:
            return op_col::kMarkName;
    }
}

// A list of sizes that does not have exactly one entry per column is ignored, and nothing is
// reserved.
void OpColumnWriter::reserve(std::span<const std::size_t> sizes) {
    if (sizes.size() != kColumns) return;
    obj_actor_.reserve(sizes[kObjActor]);
    obj_counter_.reserve(sizes[kObjCounter]);
    key_actor_.reserve(sizes[kKeyActor]);
    key_counter_.reserve(sizes[kKeyCounter]);
    key_string_.reserve(sizes[kKeyString]);
    id_actor_.reserve(sizes[kIdActor]);
    id_counter_.reserve(sizes[kIdCounter]);
    insert_.reserve(sizes[kInsert]);
    action_.reserve(sizes[kAction]);
    value_meta_.reserve(sizes[kValueMeta]);
    value_.reserve(sizes[kValue]);
    group_count_.reserve(sizes[kGroupCount]);
    group_actor_.reserve(sizes[kGroupActor]);
    group_counter_.reserve(sizes[kGroupCounter]);
}

// The metadata entry is the byte length shifted left by 4, joined with the code. Example: code 3
// with 300 writes the two ULEB bytes 0xAC 0x02, so the metadata is 2 << 4 | 3 = 35. Codes 0 to 2
// write no bytes, so their length is 0.
void OpColumnWriter::value_number(std::uint8_t code, std::uint64_t number) {
    const std::size_t before = value_.size();
    switch (code) {
        case 0:
        case 1:
        case 2:
            break;
        case 3:
            // Code 5 writes all 8 bytes of `number`, least significant first.
            write_uleb(value_, number);
            break;
        case 5:
            for (int k = 0; k < 8; ++k)
                value_.push_back(static_cast<std::uint8_t>(number >> (8 * k)));
            break;
        default:  // int, counter, timestamp
            write_sleb(value_, static_cast<std::int64_t>(number));
            break;
    }
    value_meta_.append(std::uint64_t{value_.size() - before} << 4 | code);
}

// Writes `n` inserts into one object, each one placed after the previous. With `first` = (a, 10)
// and n = 3, the ids are 10, 11 and 12 and the keys are `origin`, (a, 10) and (a, 11). Every row
// is a Set insert with a group count of 0.
void OpColumnWriter::insert_run(const std::optional<ActorCounter>& obj,
                                const std::optional<ActorCounter>& origin,
                                const ActorCounter& first, std::uint64_t n) {
    if (n == 0) return;
    obj_actor_.append_repeat_opt(obj ? std::optional<std::uint64_t>(obj->actor) : std::nullopt, n);
    obj_counter_.append_repeat_opt(obj ? std::optional<std::uint64_t>(obj->counter) : std::nullopt,
                                   n);
    element_key(origin);
    key_string_.append_nulls(n - 1);
    // The keys after the first row point at the ids of the rows before them, so there are n - 1 of
    // them, and the counters step by one from the second onward.
    if (n > 1) {
        key_actor_.append_repeat(first.actor, n - 1);
        key_counter_.append(static_cast<std::int64_t>(first.counter));
        key_counter_.append_steps(1, n - 2);
    }
    id_actor_.append_repeat(first.actor, n);
    id_counter_.append(static_cast<std::int64_t>(first.counter));
    id_counter_.append_steps(1, n - 1);
    insert_.append_repeat(true, n);
    action_.append_repeat(static_cast<std::uint64_t>(Action::Set), n);
    group_count_.append_repeat(0, n);
}

// The spec comes from parts[0]'s layout, so all parts are expected to share one layout.
ColumnOut OpColumnWriter::join(std::size_t c, std::span<OpColumnWriter*> parts) {
    const std::uint32_t s = spec(c, parts[0]->layout_);
    switch (c) {
        case kObjActor:
            return {s, join_member(&OpColumnWriter::obj_actor_, parts)};
        case kObjCounter:
            return {s, join_member(&OpColumnWriter::obj_counter_, parts)};
        case kKeyActor:
            return {s, join_member(&OpColumnWriter::key_actor_, parts)};
        case kKeyCounter:
            return {s, join_member(&OpColumnWriter::key_counter_, parts)};
        case kKeyString:
            return {s, join_member(&OpColumnWriter::key_string_, parts)};
        case kIdActor:
            return {s, join_member(&OpColumnWriter::id_actor_, parts)};
        case kIdCounter:
            return {s, join_member(&OpColumnWriter::id_counter_, parts)};
        case kInsert:
            return {s, join_member(&OpColumnWriter::insert_, parts)};
        case kAction:
            return {s, join_member(&OpColumnWriter::action_, parts)};
        case kValueMeta:
            return {s, join_member(&OpColumnWriter::value_meta_, parts)};
        // Raw value bytes have no encoding state, so they are simply concatenated. A single part
        // is moved without copying, and each part's buffer is emptied.
        case kValue: {
            if (parts.size() == 1) return {s, std::move(parts[0]->value_)};
            std::size_t n = 0;
            for (OpColumnWriter* p : parts) n += p->value_.size();
            Bytes all;
            all.reserve(n);
            for (OpColumnWriter* p : parts) {
                all.insert(all.end(), p->value_.begin(), p->value_.end());
                p->value_ = {};
            }
            return {s, std::move(all)};
        }
        case kGroupCount:
            return {s, join_member(&OpColumnWriter::group_count_, parts)};
        case kGroupActor:
            return {s, join_member(&OpColumnWriter::group_actor_, parts)};
        case kGroupCounter:
            return {s, join_member(&OpColumnWriter::group_counter_, parts)};
        // When no part recorded an expand, the column comes out empty even though values were
        // written to it.
        case kExpand: {
            bool any = false;
            for (OpColumnWriter* p : parts) any = any || p->any_expand_;
            Bytes joined = join_member(&OpColumnWriter::expand_, parts);
            return {s, any ? std::move(joined) : Bytes{}};
        }
        default:
            return {s, join_member(&OpColumnWriter::mark_name_, parts)};
    }
}

// The bytes encoded so far, which compress_piece deflates and clears. The raw value column is
// returned as the buffer itself.
Bytes& OpColumnWriter::written(std::size_t c) {
    switch (c) {
        case kObjActor:
            return obj_actor_.written();
        case kObjCounter:
            return obj_counter_.written();
        case kKeyActor:
            return key_actor_.written();
        case kKeyCounter:
            return key_counter_.written();
        case kKeyString:
            return key_string_.written();
        case kIdActor:
            return id_actor_.written();
        case kIdCounter:
            return id_counter_.written();
        case kInsert:
            return insert_.written();
        case kAction:
            return action_.written();
        case kValueMeta:
            return value_meta_.written();
        case kValue:
            return value_;
        case kGroupCount:
            return group_count_.written();
        case kGroupActor:
            return group_actor_.written();
        case kGroupCounter:
            return group_counter_.written();
        case kExpand:
            return expand_.written();
        default:
            return mark_name_.written();
    }
}

// `encoded_` counts bytes before compression, summed over every piece and the final rest.
void OpColumnWriter::compress_piece(std::size_t c) {
    Bytes& bytes = written(c);
    encoded_[c] += bytes.size();
    packed_[c].push_back(deflate_raw_piece(bytes, piece_level_, false));
    bytes.clear();  // its room stays, for the next piece
}

// join over a single-part span ends each of this writer's encoders in place.
std::vector<ColumnOut> OpColumnWriter::finish() {
    OpColumnWriter* self = this;
    std::vector<ColumnOut> out;
    out.reserve(kColumns);
    for (std::size_t c = 0; c < kColumns; ++c) {
        // Change chunks carry no id columns.
        if (!layout_.with_ids && (c == kIdActor || c == kIdCounter)) continue;
        ColumnOut column = join(c, std::span<OpColumnWriter*>(&self, 1));
        encoded_[c] += column.data.size();
        // A column that was never compressed in pieces is returned as plain encoded bytes and is
        // not marked deflated.
        if (!packed_[c].empty()) {
            // The rest is the stream's last piece; the pieces are put together in one block.
            packed_[c].push_back(deflate_raw_piece(column.data, piece_level_, true));
            std::size_t n = 0;
            for (const Bytes& piece : packed_[c]) n += piece.size();
            column.data = Bytes{};
            column.data.reserve(n);
            for (Bytes& piece : packed_[c]) {
                column.data.insert(column.data.end(), piece.begin(), piece.end());
                piece = Bytes{};
            }
            packed_[c].clear();
            column.deflated = true;
        }
        out.push_back(std::move(column));
    }
    return out;
}

}  // namespace automerge_doc::codec
