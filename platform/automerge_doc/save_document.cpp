// Writing the whole document as one document chunk, as the reference library saves it: the
// actors that made changes, sorted; the heads; one row per change in application order; one row
// per stored op, by object (the root first, then by op id), within a map by key bytes and op id,
// within a list or text in sequence order, tombstones included, each element's insert op before
// the ops that overwrote it; successors in place of preds; columns of 256 bytes or more
// compressed; the heads index.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <thread>

#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/codec/column_section.h"
#include "automerge_doc/codec/deflate.h"
#include "automerge_doc/codec/delta.h"
#include "automerge_doc/codec/leb128.h"
#include "automerge_doc/codec/op_columns.h"
#include "automerge_doc/codec/op_writer.h"
#include "automerge_doc/codec/rle.h"
#include "automerge_doc/document_impl.h"

namespace automerge_doc {

using codec::ChunkType;
using codec::ColumnOut;
using codec::deflate_raw_piece;
using codec::DeltaWriter;
using codec::StringWriter;
using codec::UlebWriter;
namespace change_col = codec::change_col;
using codec::write_columns;
using codec::write_sleb;
using codec::write_uleb;
using detail::Id;
using detail::ListBody;
using detail::MapEntry;
using detail::Object;
using detail::Op;

namespace {

constexpr std::size_t kDeflateFrom = 256;
// zlib's fastest level: it compresses these columns about as well as the reference does, at a
// third of the default level's time.
constexpr int kDeflateLevel = 1;

using codec::ActorCounter;
using codec::OpColumnWriter;

// Writes the store's ops as document op rows: actors renumbered to the document's actor table.
class OpRowWriter {
  public:
    OpRowWriter(const Document::Impl& impl, const std::vector<std::uint32_t>& doc_actor,
                std::span<const std::size_t> room)
        : impl_(impl), doc_actor_(doc_actor), out_(codec::kDocumentOps) {
        out_.reserve(room);
    }

    void object(const Object& obj) {
        obj_ =
            obj.id() == detail::kRootId ? std::nullopt : std::optional<ActorCounter>(at(obj.id()));
    }

    // An op of a map.
    void map_op(std::string_view key, const Op& op) {
        out_.object(obj_);
        out_.map_key(key);
        rest(op, false);
    }

    // An op of a list or text: its element (none: the head) and whether it made the element.
    void list_op(std::optional<Id> elem, const Op& op, bool insert) {
        out_.object(obj_);
        out_.element_key(elem ? std::optional<ActorCounter>(at(*elem)) : std::nullopt);
        rest(op, insert);
    }

    // A run of `n` text or list elements that each follow the one before: inserted one after
    // the other, with consecutive op ids, set ops without successors or later ops. `origin` is
    // what the first follows. Every column but the values'; value() gives those one by one.
    void element_run(std::optional<Id> origin, const Op& first, std::uint64_t n) {
        out_.insert_run(obj_, origin ? std::optional<ActorCounter>(at(*origin)) : std::nullopt,
                        at(first.id()), n);
    }

    void value(const Op& op) {
        if (op.action == Action::Set || op.action == Action::Inc) {
            switch (op.code) {
                case detail::kNull:
                case detail::kFalse:
                case detail::kTrue:
                case detail::kUint:
                case detail::kInt:
                case detail::kCounter:
                case detail::kTimestamp:
                case detail::kF64:
                    out_.value_number(op.code, op.payload);
                    break;
                default:
                    out_.value_bytes(op.code, impl_.value_bytes(op));
            }
        } else if (op.flags & Op::kMakeValue) {
            out_.value(impl_.carried_value(op));
        } else {
            out_.value_number(detail::kNull, 0);
        }
    }

    OpColumnWriter& columns() { return out_; }

  private:
    ActorCounter at(Id id) const { return ActorCounter{doc_actor_[id.actor], id.counter}; }

    void rest(const Op& op, bool insert) {
        out_.id(at(op.id()));
        out_.insert(insert);
        out_.action(op.action);
        value(op);
        const detail::Successors* succ = impl_.successors_of(op);
        out_.group_count(succ ? succ->ids.size() : 0);
        if (succ) {
            for (const Id& s : succ->ids) out_.group_entry(at(s));
        }
    }

    const Document::Impl& impl_;
    const std::vector<std::uint32_t>& doc_actor_;
    std::optional<ActorCounter> obj_;
    OpColumnWriter out_;
};

// Documents whose op counters reach this many are encoded by several threads.
constexpr std::uint64_t kParallelFrom = 1 << 16;

// Calls task(k) for k in [0, count) on `threads` threads (this one among them).
template <class F>
void run_parallel(unsigned threads, std::size_t count, const F& task) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < count;) task(k);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < count; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
}

void write_bytes(Bytes& out, std::span<const std::uint8_t> b) {
    write_uleb(out, b.size());
    out.insert(out.end(), b.begin(), b.end());
}

}  // namespace

Bytes Document::Impl::encode_document(unsigned max_threads) const {
    // The actor table: every actor that made a change, sorted by bytes.
    constexpr std::uint32_t kUnused = UINT32_MAX;
    std::vector<std::uint32_t> doc_actor(actors.size(), kUnused);
    for (const detail::LoggedChange& c : log) doc_actor[c.actor] = 0;
    std::vector<std::uint32_t> table;
    for (const auto& [bytes, index] : actor_lookup) {
        if (doc_actor[index] != kUnused) {
            doc_actor[index] = static_cast<std::uint32_t>(table.size());
            table.push_back(index);
        }
    }

    // Change columns.
    UlebWriter actor, deps_count, extra_meta;
    DeltaWriter seq, max_op_col, time, deps_index;
    StringWriter message;
    Bytes extra;
    for (const detail::LoggedChange& c : log) {
        actor.append(std::uint64_t{doc_actor[c.actor]});
        seq.append(static_cast<std::int64_t>(c.seq));
        max_op_col.append(static_cast<std::int64_t>(c.max_op));
        time.append(c.time);
        message.append(c.message());
        deps_count.append(std::uint64_t{c.deps.size()});
        for (std::uint32_t d : c.deps) deps_index.append(std::int64_t{d});
        extra_meta.append(std::uint64_t{c.extra().size()} << 4 | detail::kBytes);
        extra.insert(extra.end(), c.extra().begin(), c.extra().end());
    }
    std::vector<ColumnOut> change_columns;
    change_columns.push_back({change_col::kActor, actor.finish()});
    change_columns.push_back({change_col::kSeq, seq.finish()});
    change_columns.push_back({change_col::kMaxOp, max_op_col.finish()});
    change_columns.push_back({change_col::kTime, time.finish()});
    change_columns.push_back({change_col::kMessage, message.finish()});
    change_columns.push_back({change_col::kDepsCount, deps_count.finish()});
    change_columns.push_back({change_col::kDepsIndex, deps_index.finish()});
    change_columns.push_back({change_col::kExtraMeta, extra_meta.finish()});
    change_columns.push_back({change_col::kExtra, std::move(extra)});

    // Op columns, objects in op id order with the root first.
    const auto by_id = [this](std::uint32_t a, std::uint32_t b) {
        return less(objects[a].id(), objects[b].id());
    };
    std::vector<std::uint32_t>& order = sorted_objects;
    if (order.size() < objects.size()) {
        const std::size_t known = order.size();
        for (auto i = static_cast<std::uint32_t>(known); i < objects.size(); ++i)
            order.push_back(i);
        const auto fresh =
            order.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(known, 1));
        // Objects made here come in op id order already; loaded and received ones may not.
        if (!std::is_sorted(fresh, order.end(), by_id)) std::sort(fresh, order.end(), by_id);
        if (known > 1) std::inplace_merge(order.begin() + 1, fresh, order.end(), by_id);
    }
    // Objects lie all over the heap: fetch the next ones' parts ahead of the walk, a level at a
    // time (the object, then its list body, then its elements).
    const auto prefetch = [&](std::size_t i, std::size_t end, int level) {
        if (i >= end) return;
        const Object& obj = objects[order[i]];
        if (level == 0) {
            __builtin_prefetch(&obj);
        } else if (obj.is_map()) {
            if (level == 2 && !obj.entries.empty()) __builtin_prefetch(obj.entries.data());
        } else if (level == 1) {
            __builtin_prefetch(obj.list);
        } else {
            obj.list->order.prefetch(1024);
        }
    };
    const auto encode = [&](std::size_t begin, std::size_t end, OpRowWriter& ops) {
        for (std::size_t i = begin; i < end; ++i) {
            prefetch(i + 12, end, 0);
            prefetch(i + 8, end, 1);
            prefetch(i + 4, end, 2);
            const Object& obj = objects[order[i]];
            ops.columns().settle();
            ops.object(obj);
            if (obj.is_map()) {
                for (const MapEntry& entry : obj.entries) {
                    for (const Op& op : entry.ops) ops.map_op(keys[entry.key], op);
                }
                continue;
            }
            const ListBody& list = *obj.list;
            // Runs of elements that each follow the one before (a text typed or pasted in one go)
            // are written column by column at once.
            constexpr std::uint32_t kNone = detail::OrderTree::kNone;
            std::uint32_t run_first = kNone, run_last = kNone;
            Id last_id;  // of run_last
            std::uint64_t run = 0;
            const auto origin_of = [&](std::uint32_t n) {
                const std::uint32_t origin = list.origin(n);
                return origin == kNone ? std::optional<Id>()
                                       : std::optional<Id>(list.elements.id(origin));
            };
            const auto end_run = [&] {
                if (run > 0) ops.element_run(origin_of(run_first), list.elements.at(run_first), run);
                run = 0;
            };
            constexpr std::uint8_t kOrigin = Op::kOriginHead | Op::kOriginPrevious | Op::kBytesAt;
            std::uint32_t walked = 0;
            detail::ElementStore::Reader reader(list.elements);
            list.order.for_each([&](std::uint32_t n) {
                // A long list or text settles as it goes.
                if ((++walked & 4095) == 0) ops.columns().settle();
                const Op op = reader.at(n);
                if ((op.flags & ~kOrigin) == 0 && op.action == Action::Set) {
                    // Whether it went after the run's last element (the flags tell most origins).
                    const bool follows =
                        run > 0 && ((op.flags & Op::kOriginPrevious)  ? n == run_last + 1
                                    : (op.flags & Op::kOriginHead) ? false
                                                                    : list.origin(n) == run_last);
                    if (!follows || op.actor != last_id.actor || op.counter != last_id.counter + 1) {
                        end_run();
                        run_first = n;
                    }
                    run_last = n;
                    last_id = op.id();
                    ++run;
                    ops.value(op);
                    return;
                }
                end_run();
                ops.list_op(origin_of(n), op, true);
                if (op.flags & Op::kHasUpdates) {
                    for (const Op& u : list.updates_of(n)) ops.list_op(op.id(), u, false);
                }
            });
            end_run();
        }
    };

    // A large document is encoded in parts by several threads, each part a run of objects; the
    // parts are joined into the columns one thread would have written, and the large columns are
    // compressed in parallel.
    // Column sizes are about those of the previous save: room for them up front saves growing.
    std::vector<std::size_t> room = save_room;
    for (std::size_t& r : room) r += r / 16 + 64;
    std::vector<std::size_t> sizes(OpColumnWriter::kColumns, 0);
    const unsigned threads =
        max_op < kParallelFrom ? 1
                               : std::clamp(std::thread::hardware_concurrency(), 1u, max_threads ? max_threads : 8u);
    std::vector<ColumnOut> op_columns;
    if (threads == 1) {
        // Each column is compressed a piece at a time as the rows come: its encoded bytes never
        // take more than a piece's room.
        for (std::size_t& r : room) r = std::min(r, OpColumnWriter::kPieceBytes + 4096);
        OpRowWriter ops(*this, doc_actor, room);
        ops.columns().compress_pieces(kDeflateLevel);
        encode(0, order.size(), ops);
        op_columns = ops.columns().finish();
        const auto& encoded = ops.columns().encoded_sizes();
        sizes.assign(encoded.begin(), encoded.end());
    } else {
        const std::size_t parts = threads * 2;
        for (std::size_t& r : room) r /= parts;
        // The parts' columns are made here, on this thread, so that their room comes from the
        // memory this thread has freed before (a load's, the previous save's) rather than from
        // the workers' own.
        std::vector<std::optional<OpRowWriter>> done(parts);
        std::vector<OpColumnWriter*> part_columns;
        for (auto& part : done) {
            part.emplace(*this, doc_actor, room);
            part_columns.push_back(&part->columns());
        }
        run_parallel(threads, parts, [&](std::size_t k) {
            encode(order.size() * k / parts, order.size() * (k + 1) / parts, *done[k]);
        });
        // Columns joined in parallel; the value bytes stay in their parts.
        constexpr std::size_t kValues = OpColumnWriter::kValue;
        op_columns.resize(OpColumnWriter::kColumns);
        run_parallel(threads, OpColumnWriter::kColumns, [&](std::size_t c) {
            if (c != kValues) op_columns[c] = OpColumnWriter::join(c, part_columns);
        });
        // Then compressed in pieces, in parallel: a piece per part of the values, pieces of about
        // kPiece bytes of the other large columns.
        constexpr std::size_t kPiece = std::size_t{1} << 17;
        struct Piece {
            std::size_t column;
            std::span<const std::uint8_t> data;
            bool last;
            Bytes out;
        };
        std::vector<Piece> pieces;
        std::size_t values = 0;
        for (auto& part : done) values += part->columns().raw_values().size();
        for (std::size_t c = 0; c < op_columns.size(); ++c) {
            if (c == kValues) {
                op_columns[c].spec = codec::op_col::kValue;
                sizes[c] = values;
                if (values < kDeflateFrom) {
                    for (auto& part : done) {
                        const Bytes& v = part->columns().raw_values();
                        op_columns[c].data.insert(op_columns[c].data.end(), v.begin(), v.end());
                    }
                    continue;
                }
                for (auto& part : done) {
                    const Bytes& v = part->columns().raw_values();
                    if (!v.empty()) pieces.push_back({c, v, false, {}});
                }
                pieces.back().last = true;
                continue;
            }
            const Bytes& data = op_columns[c].data;
            sizes[c] = data.size();
            if (data.size() < kDeflateFrom) continue;
            const std::size_t n = (data.size() + kPiece - 1) / kPiece;
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t begin = data.size() * k / n, end = data.size() * (k + 1) / n;
                pieces.push_back({c,
                                  std::span<const std::uint8_t>(data).subspan(begin, end - begin),
                                  k + 1 == n,
                                  {}});
            }
        }
        run_parallel(threads, pieces.size(), [&](std::size_t k) {
            pieces[k].out = deflate_raw_piece(pieces[k].data, kDeflateLevel, pieces[k].last);
        });
        std::vector<Bytes> packed(op_columns.size());
        for (Piece& p : pieces)
            packed[p.column].insert(packed[p.column].end(), p.out.begin(), p.out.end());
        for (std::size_t c = 0; c < op_columns.size(); ++c) {
            if (packed[c].empty()) continue;
            op_columns[c].data = std::move(packed[c]);
            op_columns[c].deflated = true;
        }
    }
    save_room = std::move(sizes);

    Bytes head;  // actors and heads
    write_uleb(head, table.size());
    for (std::uint32_t a : table) write_bytes(head, actors[a]);
    write_uleb(head, heads.size());
    for (const ChangeHash& h : heads) head.insert(head.end(), h.begin(), h.end());
    Bytes change_meta, change_data, op_meta, tail;
    write_columns(std::move(change_columns), kDeflateFrom, change_meta, change_data, kDeflateLevel);
    for (const ChangeHash& h : heads) write_uleb(tail, change_index.at(h));

    // The chunk is written in the room of the op columns' data, which is most of it: the op
    // columns go into it after room for what comes before them (header, actors and heads, the
    // change columns and the column metadata), which then moves in front of them. The chunk is
    // then never held twice.
    std::size_t op_bytes = 0;
    for (const ColumnOut& c : op_columns) op_bytes += c.data.size();
    constexpr std::size_t kHeader = 8 + 1 + 10;  // magic, checksum, type, length
    const std::size_t op_meta_most = op_columns.size() * 2 * 10 + 10;
    const std::size_t before_ops = kHeader + head.size() + change_meta.size() + op_meta_most +
                                   change_data.size();
    Bytes out;
    out.reserve(before_ops + op_bytes + tail.size());
    write_columns(std::move(op_columns), kDeflateFrom, op_meta, out, kDeflateLevel);
    const std::size_t length = head.size() + change_meta.size() + op_meta.size() +
                               change_data.size() + out.size() + tail.size();
    Bytes front;
    front.insert(front.end(), codec::kMagic.begin(), codec::kMagic.end());
    front.insert(front.end(), 4, 0);
    const auto type = static_cast<std::uint8_t>(ChunkType::Document);
    front.push_back(type);
    write_uleb(front, length);
    const std::size_t contents = front.size();
    for (const Bytes* part : {&head, &change_meta, &op_meta, &change_data}) {
        front.insert(front.end(), part->begin(), part->end());
    }
    out.insert(out.begin(), front.begin(), front.end());
    out.insert(out.end(), tail.begin(), tail.end());
    const ChangeHash hash =
        codec::chunk_hash(type, std::span<const std::uint8_t>(out).subspan(contents));
    std::copy(hash.begin(), hash.begin() + 4, out.begin() + 4);
    return out;
}

}  // namespace automerge_doc
