/*
 * Packs a Change into the compact LoggedChange form and unpacks it again. log_change copies the
 * header fields, turns the author into an index through actor_index, and writes every op into one
 * byte buffer with Writer. unlog_change reads that buffer back with Reader and turns indices into
 * actors through the table it is given. Each op is laid out as: object id, key tag and key, flag
 * byte, action, optional mark name, value tag and value, then pred count and preds. The two
 * functions must change together, and `actors` must list each actor at the index actor_index gave
 * it.
 */
#include "automerge_doc/change_log.h"

#include <cassert>
#include <cstring>
#include <type_traits>

namespace automerge_doc::detail {
namespace {

// Tag byte written before each op's key. unlog_change reads any byte other than kKeyString and
// kKeyElem as the head of a sequence.
enum KeyTag : std::uint8_t { kKeyString = 0, kKeyHead = 1, kKeyElem = 2 };

class Writer {
public:
    explicit Writer(Bytes& out) : out_(out) {}
    void byte(std::uint8_t b) { out_.push_back(b); }
    // Unsigned LEB128 puts seven bits in each byte, low groups first, with the high bit set on
    // every byte but the last. For example, 300 becomes 0xAC 0x02.
    void uleb(std::uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    // Zigzag keeps small negative numbers short. For -3, the shift gives -6, and XOR with the
    // all-ones sign mask gives 5; 2 gives 4.
    void sleb(std::int64_t v) {  // zigzag
        uleb((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    void str(const std::string& s) {
        uleb(s.size());
        raw(s.data(), s.size());
    }
    void bytes(const Bytes& b) {
        uleb(b.size());
        raw(b.data(), b.size());
    }

private:
    Bytes& out_;
};

// Reads what Writer wrote; the bytes never leave the process, so they are trusted.
class Reader {
public:
    explicit Reader(const Bytes& in) : in_(in) {}
    std::uint8_t byte() { return in_[pos_++]; }
    // Reverses Writer::uleb by ORing in each byte's low seven bits at a shift that grows by 7,
    // stopping at the first byte without the high bit. For example, 0xAC 0x02 gives 0x2C + (2 <<
    // 7) = 300.
    std::uint64_t uleb() {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = in_[pos_++];
            v |= std::uint64_t{b & 0x7fu} << shift;
            if (!(b & 0x80)) return v;
        }
    }
    std::int64_t sleb() {
        const std::uint64_t z = uleb();
        // ~(z & 1) + 1 is 0 for even z and all ones for odd z. So 5 gives 2 ^ ~0 = -3, and 4 gives
        // 2.
        return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
    }
    void raw(void* p, std::size_t n) {
        std::memcpy(p, in_.data() + pos_, n);
        pos_ += n;
    }
    std::string str() {
        std::string s(uleb(), '\0');
        raw(s.data(), s.size());
        return s;
    }
    Bytes bytes() {
        Bytes b(uleb());
        raw(b.data(), b.size());
        return b;
    }

private:
    const Bytes& in_;
    std::size_t pos_ = 0;
};

}  // namespace

// actor_index is called for the author and again for every op id's actor. Its results are stored
// as they are, so they must be positions in the table later passed to unlog_change.
LoggedChange log_change(const ChangeHash& hash, const Change& change,
                        const std::function<std::uint32_t(const Bytes&)>& actor_index) {
    LoggedChange out;
    out.hash = hash;
    out.deps = change.deps;
    out.actor = actor_index(change.actor);
    out.seq = change.seq;
    out.start_op = change.start_op;
    out.time = change.time;
    out.message = change.message;
    out.extra = change.extra;
    out.op_count = static_cast<std::uint32_t>(change.ops.size());
    Writer w(out.ops);
    const auto id = [&](const OpId& op_id) {
        w.uleb(op_id.counter);
        w.uleb(actor_index(op_id.actor));
    };
    for (const ChangeOp& op : change.ops) {
        // An object with no id is written as a single counter of 0. unlog_change reads an actor
        // index only after a non-zero counter, so object ids are expected to have non-zero
        // counters.
        if (op.obj.id) {
            id(*op.obj.id);
        } else {
            w.uleb(0);
        }
        if (const auto* key = std::get_if<std::string>(&op.key)) {
            w.byte(kKeyString);
            w.str(*key);
        } else if (const auto& elem = std::get<ElemKey>(op.key).elem) {
            w.byte(kKeyElem);
            id(*elem);
        } else {
            w.byte(kKeyHead);
        }
        // Flag bits: 1 means insert, 2 means expand, and 4 means a mark name follows the action
        // byte.
        w.byte(static_cast<std::uint8_t>((op.insert ? 1 : 0) | (op.expand ? 2 : 0) |
                                         (op.mark_name ? 4 : 0)));
        w.byte(static_cast<std::uint8_t>(op.action));
        if (op.mark_name) w.str(*op.mark_name);
        // The value tag is the variant's alternative index. unlog_change reads tags 0 to 8 as
        // Null, bool, int64, Uint, double, string, ByteString, Counter and Timestamp, and any
        // other tag as UnknownScalar, so both sides rely on that order. Null writes nothing after
        // its tag.
        w.byte(static_cast<std::uint8_t>(op.value.index()));
        std::visit(
            [&w](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool>) {
                    w.byte(v ? 1 : 0);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    w.sleb(v);
                } else if constexpr (std::is_same_v<T, Uint>) {
                    w.uleb(v.value);
                } else if constexpr (std::is_same_v<T, double>) {
                    // The double's bytes are copied in host byte order, and Reader::raw copies
                    // them back the same way.
                    w.raw(&v, sizeof v);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    w.str(v);
                } else if constexpr (std::is_same_v<T, ByteString>) {
                    w.bytes(v.value);
                } else if constexpr (std::is_same_v<T, Counter>) {
                    w.sleb(v.value);
                } else if constexpr (std::is_same_v<T, Timestamp>) {
                    w.sleb(v.ms);
                } else if constexpr (std::is_same_v<T, UnknownScalar>) {
                    w.byte(v.code);
                    w.bytes(v.raw);
                }
            },
            op.value);
        w.uleb(op.pred.size());
        for (const OpId& p : op.pred) id(p);
    }
    out.ops.shrink_to_fit();
    return out;
}

// Every stored index, for the author and for each op id, is used directly as a position in actors.
Change unlog_change(const LoggedChange& logged, const std::vector<Bytes>& actors) {
    Change out;
    out.deps = logged.deps;
    out.actor = actors[logged.actor];
    out.seq = logged.seq;
    out.start_op = logged.start_op;
    out.time = logged.time;
    out.message = logged.message;
    out.extra = logged.extra;
    out.ops.reserve(logged.op_count);
    Reader r(logged.ops);
    const auto id = [&](std::uint64_t counter) {
        return OpId{counter, actors[static_cast<std::size_t>(r.uleb())]};
    };
    for (std::uint32_t i = 0; i < logged.op_count; ++i) {
        ChangeOp& op = out.ops.emplace_back();
        // A zero counter leaves obj.id empty and reads no actor index, matching the single 0 that
        // log_change writes.
        if (const std::uint64_t counter = r.uleb()) op.obj.id = id(counter);
        switch (r.byte()) {
            case kKeyString: op.key = r.str(); break;
            case kKeyElem: {
                const std::uint64_t counter = r.uleb();
                op.key = ElemKey{id(counter)};
                break;
            }
            default: op.key = ElemKey{}; break;
        }
        const std::uint8_t flags = r.byte();
        op.insert = flags & 1;
        op.expand = flags & 2;
        op.action = static_cast<Action>(r.byte());
        if (flags & 4) op.mark_name = r.str();
        switch (r.byte()) {
            case 0: op.value = Null{}; break;
            case 1: op.value = r.byte() != 0; break;
            case 2: op.value = r.sleb(); break;
            case 3: op.value = Uint{r.uleb()}; break;
            case 4: {
                double d;
                r.raw(&d, sizeof d);
                op.value = d;
                break;
            }
            case 5: op.value = r.str(); break;
            case 6: op.value = ByteString{r.bytes()}; break;
            case 7: op.value = Counter{r.sleb()}; break;
            case 8: op.value = Timestamp{r.sleb()}; break;
            default: {
                UnknownScalar u;
                u.code = r.byte();
                u.raw = r.bytes();
                op.value = std::move(u);
                break;
            }
        }
        // The pred count sizes the vector first, then each pred's counter and actor index are read
        // into it.
        op.pred.resize(r.uleb());
        for (OpId& p : op.pred) {
            const std::uint64_t counter = r.uleb();
            p = id(counter);
        }
    }
    return out;
}

}  // namespace automerge_doc::detail
