/*
 * Computes a change's hash as SHA-256 over a fixed serialisation that Writer streams straight into
 * one nettle context, with no buffer in between. hash_of writes the change's fields in a set
 * order. Writer turns each value into bytes: integers as eight little-endian bytes, strings and
 * byte strings with a length prefix, and optional or variant values after a tag byte. Changing any
 * order, width or tag changes every hash.
 */
#include "automerge_doc/change_hash.h"

#include <nettle/sha2.h>

#include <cstring>
#include <type_traits>

namespace automerge_doc {
namespace {

// A plain, deterministic serialisation of a change: fixed-width little-endian integers,
// length-prefixed byte strings and a tag before every variant. It stands in for the change
// chunk encoding; hash_of is the only place that has to follow when that encoding is used.
class Writer {
public:
    explicit Writer(sha256_ctx* ctx) : ctx_(ctx) {}

    void u8(std::uint8_t v) { sha256_update(ctx_, 1, &v); }
    // Always eight bytes, low byte first: 0x0102 is written as 02 01 00 00 00 00 00 00.
    void u64(std::uint64_t v) {
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        sha256_update(ctx_, sizeof b, b);
    }
    // The two's-complement bits are kept, so -1 hashes as eight 0xFF bytes.
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void bytes(const std::uint8_t* p, std::size_t n) {
        // The length comes first so adjacent strings cannot run together: "ab" then "c" hashes
        // differently from "a" then "bc". When n is 0, only the length is hashed and p is never
        // read.
        u64(n);
        if (n) sha256_update(ctx_, n, p);
    }
    void bytes(const Bytes& b) { bytes(b.data(), b.size()); }
    void str(const std::string& s) { bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

    void op_id(const OpId& id) {
        u64(id.counter);
        bytes(id.actor);
    }
    void opt_op_id(const std::optional<OpId>& id) {
        u8(id ? 1 : 0);
        if (id) op_id(*id);
    }

    void scalar(const Scalar& s) {
        // The variant index serves as the type tag, so reordering Scalar's alternatives would
        // change hashes.
        u8(static_cast<std::uint8_t>(s.index()));
        std::visit(
            [this](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Null>) {
                } else if constexpr (std::is_same_v<T, bool>) {
                    u8(v ? 1 : 0);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    i64(v);
                } else if constexpr (std::is_same_v<T, Uint>) {
                    u64(v.value);
                } else if constexpr (std::is_same_v<T, double>) {
                    std::uint64_t bits;
                    // The raw bit pattern is hashed, so 0.0 and -0.0 give different hashes.
                    std::memcpy(&bits, &v, sizeof bits);
                    u64(bits);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    str(v);
                } else if constexpr (std::is_same_v<T, ByteString>) {
                    bytes(v.value);
                } else if constexpr (std::is_same_v<T, Counter>) {
                    i64(v.value);
                } else if constexpr (std::is_same_v<T, Timestamp>) {
                    i64(v.ms);
                } else if constexpr (std::is_same_v<T, UnknownScalar>) {
                    u8(v.code);
                    bytes(v.raw);
                }
            },
            s);
    }

private:
    sha256_ctx* ctx_;
};

}  // namespace

ChangeHash hash_of(const Change& change) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    Writer w(&ctx);
    w.u64(change.deps.size());
    // Each dep's bytes go in without a length prefix, after the count of deps.
    for (const ChangeHash& d : change.deps) sha256_update(&ctx, d.size(), d.data());
    w.bytes(change.actor);
    w.u64(change.seq);
    w.u64(change.start_op);
    w.i64(change.time);
    w.u8(change.message ? 1 : 0);
    if (change.message) w.str(*change.message);
    w.u64(change.ops.size());
    for (const ChangeOp& op : change.ops) {
        w.opt_op_id(op.obj.id);
        // The tag is 0 before a map key and 1 before a list element, which keeps the two kinds of
        // key from producing the same bytes.
        if (const auto* key = std::get_if<std::string>(&op.key)) {
            w.u8(0);
            w.str(*key);
        } else {
            w.u8(1);
            w.opt_op_id(std::get<ElemKey>(op.key).elem);
        }
        w.u8(op.insert ? 1 : 0);
        w.u8(static_cast<std::uint8_t>(op.action));
        w.scalar(op.value);
        w.u64(op.pred.size());
        for (const OpId& p : op.pred) w.op_id(p);
        w.u8(op.expand ? 1 : 0);
        w.u8(op.mark_name ? 1 : 0);
        if (op.mark_name) w.str(*op.mark_name);
    }
    // The extra bytes are hashed too, after every op, so two changes that differ only there get
    // different hashes.
    w.bytes(change.extra);
    ChangeHash out{};
    sha256_digest(&ctx, out.size(), out.data());
    return out;
}

}  // namespace automerge_doc
