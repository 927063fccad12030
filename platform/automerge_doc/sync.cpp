#include "automerge_doc/sync.h"

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "automerge_doc/codec/leb128.h"

namespace automerge_doc {

namespace {

constexpr std::uint8_t kStateType = 0x43;
// A flags section is its length, the byte 0x02 that older peers read as "supports V2", and one
// byte of flag bits marked by its high bit.
constexpr std::uint8_t kLegacyV2Byte = 0x02;
constexpr std::uint8_t kFlagBitsMarker = 0x80;

struct HashOf {
    std::size_t operator()(const ChangeHash& h) const noexcept {
        std::size_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | h[static_cast<std::size_t>(i)];
        return v;
    }
};
using HashSet = std::unordered_set<ChangeHash, HashOf>;

// ---- wire form ----

void write_hashes(Bytes& out, const std::vector<ChangeHash>& hashes) {
    codec::write_uleb(out, hashes.size());
    for (const ChangeHash& h : hashes) out.insert(out.end(), h.begin(), h.end());
}

void write_bytes(Bytes& out, std::span<const std::uint8_t> bytes) {
    codec::write_uleb(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A count of items of at least `min_size` bytes each, checked against what is left before
// anything is allocated for them.
Result<std::size_t> read_count(codec::Reader& r, std::size_t min_size, std::size_t max,
                               const char* what) {
    auto n = r.uleb();
    if (!n) return fail(std::string(what) + ": " + n.error().message);
    if (*n > max)
        return fail(std::string(what) + ": " + std::to_string(*n) + " is more than " +
                    std::to_string(max));
    if (*n > r.remaining() / min_size) {
        return fail(std::string(what) + ": " + std::to_string(*n) + " do not fit in the " +
                    std::to_string(r.remaining()) + " bytes left");
    }
    return static_cast<std::size_t>(*n);
}

Result<std::vector<ChangeHash>> read_hashes(codec::Reader& r, const char* what) {
    auto n = read_count(r, sizeof(ChangeHash), SIZE_MAX, what);
    if (!n) return welm::unexpected(n.error());
    std::vector<ChangeHash> hashes(*n);
    for (ChangeHash& h : hashes) {
        auto bytes = r.bytes(h.size());
        std::copy(bytes->begin(), bytes->end(), h.begin());
    }
    return hashes;
}

// ---- generating ----

// Changes to send for their have and need, as the reference picks them: what they need that we
// have, then every change since their last sync that no filter of theirs holds, with everything
// that builds on such a change (the filters have false positives, and a change must never go
// without its deps), in the order we applied them.
std::vector<ChangeHash> hashes_to_send(const Document& doc, const std::vector<SyncHave>& have,
                                       const std::vector<ChangeHash>& need) {
    std::vector<ChangeHash> needed;
    HashSet asked;
    for (const ChangeHash& h : need) {
        // Each once: a list of one hash many times over must not make a message of many copies.
        if (doc.has_change(h) && asked.insert(h).second) needed.push_back(h);
    }
    if (have.empty()) return needed;

    std::vector<ChangeHash> last_sync;
    for (const SyncHave& h : have)
        last_sync.insert(last_sync.end(), h.last_sync.begin(), h.last_sync.end());
    std::sort(last_sync.begin(), last_sync.end());
    last_sync.erase(std::unique(last_sync.begin(), last_sync.end()), last_sync.end());
    const std::vector<ChangeHash> since = doc.changes_since(last_sync);

    std::unordered_map<ChangeHash, std::vector<ChangeHash>, HashOf> dependents;
    HashSet to_send;
    std::vector<ChangeHash> stack;
    for (const ChangeHash& h : since) {
        for (const ChangeHash& dep : doc.change_deps(h)) dependents[dep].push_back(h);
        const bool held = std::any_of(have.begin(), have.end(),
                                      [&](const SyncHave& x) { return x.bloom.contains(h); });
        if (!held && to_send.insert(h).second) stack.push_back(h);
    }
    while (!stack.empty()) {
        const ChangeHash h = stack.back();
        stack.pop_back();
        if (auto it = dependents.find(h); it != dependents.end()) {
            for (const ChangeHash& child : it->second) {
                if (to_send.insert(child).second) stack.push_back(child);
            }
        }
    }
    std::vector<ChangeHash> out;
    for (const ChangeHash& h : needed) {
        if (!to_send.contains(h)) out.push_back(h);
    }
    for (const ChangeHash& h : since) {
        if (to_send.contains(h)) out.push_back(h);
    }
    return out;
}

// The changes part of a message and the hashes it carries.
struct Payload {
    SyncMessageVersion version = SyncMessageVersion::V1;
    std::vector<Bytes> changes;
    std::vector<ChangeHash> hashes;
};

// Change chunks: one entry each for a V1 peer, one entry of them all for a V2 peer.
Payload changes_payload(std::vector<Bytes> chunks, std::vector<ChangeHash> hashes,
                        const SyncState& state) {
    Payload p;
    p.hashes = std::move(hashes);
    if (!state.peer_v2) {
        p.changes = std::move(chunks);
        return p;
    }
    p.version = SyncMessageVersion::V2;
    std::size_t size = 0;
    for (const Bytes& c : chunks) size += c.size();
    if (size == 0) return p;
    Bytes joined;
    joined.reserve(size);
    for (const Bytes& c : chunks) joined.insert(joined.end(), c.begin(), c.end());
    p.changes.push_back(std::move(joined));
    return p;
}

Payload whole_document(Document& doc) {
    Payload p;
    p.version = SyncMessageVersion::V2;
    p.changes.push_back(doc.encode_snapshot());
    p.hashes = doc.changes_since({});
    return p;
}

std::vector<ChangeHash> advance_heads(const std::vector<ChangeHash>& old_heads,
                                      const std::vector<ChangeHash>& new_heads,
                                      const std::vector<ChangeHash>& old_shared) {
    std::vector<ChangeHash> out;
    for (const ChangeHash& h : new_heads) {
        if (std::find(old_heads.begin(), old_heads.end(), h) == old_heads.end()) out.push_back(h);
    }
    for (const ChangeHash& h : old_shared) {
        if (std::find(new_heads.begin(), new_heads.end(), h) != new_heads.end()) out.push_back(h);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

Bytes encode_sync_message(const SyncMessage& m) {
    Bytes out;
    out.push_back(static_cast<std::uint8_t>(m.version));
    write_hashes(out, m.heads);
    write_hashes(out, m.need);
    codec::write_uleb(out, m.have.size());
    for (const SyncHave& h : m.have) {
        write_hashes(out, h.last_sync);
        write_bytes(out, h.bloom.encode());
    }
    codec::write_uleb(out, m.changes.size());
    for (const Bytes& c : m.changes) write_bytes(out, c);
    if (m.flags) {
        codec::write_uleb(out, 2);
        out.push_back(kLegacyV2Byte);
        out.push_back(static_cast<std::uint8_t>(kFlagBitsMarker | (*m.flags & 0x7f)));
    }
    return out;
}

Result<SyncMessage> decode_sync_message(std::span<const std::uint8_t> bytes,
                                        const SyncLimits& limits) {
    const auto refused = [](const std::string& why) { return fail("sync message: " + why); };
    if (bytes.size() > limits.max_bytes) {
        return refused(std::to_string(bytes.size()) + " bytes is more than " +
                       std::to_string(limits.max_bytes));
    }
    codec::Reader r(bytes);
    auto type = r.byte();
    if (!type) return refused("empty");
    SyncMessage m;
    if (*type == static_cast<std::uint8_t>(SyncMessageVersion::V1)) {
        m.version = SyncMessageVersion::V1;
    } else if (*type == static_cast<std::uint8_t>(SyncMessageVersion::V2)) {
        m.version = SyncMessageVersion::V2;
    } else {
        return refused("unknown message type " + std::to_string(*type));
    }
    auto heads = read_hashes(r, "heads");
    if (!heads) return refused(heads.error().message);
    m.heads = std::move(*heads);
    auto need = read_hashes(r, "need");
    if (!need) return refused(need.error().message);
    m.need = std::move(*need);

    // Each have takes at least two bytes: its count of hashes and the length of its filter.
    auto haves = read_count(r, 2, limits.max_haves, "have");
    if (!haves) return refused(haves.error().message);
    m.have.resize(*haves);
    for (SyncHave& h : m.have) {
        auto last_sync = read_hashes(r, "last sync");
        if (!last_sync) return refused(last_sync.error().message);
        h.last_sync = std::move(*last_sync);
        auto bloom_bytes = r.length_prefixed();
        if (!bloom_bytes) return refused("bloom filter: " + bloom_bytes.error().message);
        auto bloom = BloomFilter::decode(*bloom_bytes, limits.bloom);
        if (!bloom) return refused(bloom.error().message);
        h.bloom = std::move(*bloom);
    }

    auto changes = read_count(r, 1, limits.max_changes, "changes");
    if (!changes) return refused(changes.error().message);
    m.changes.resize(*changes);
    for (Bytes& c : m.changes) {
        auto chunk = r.length_prefixed();
        if (!chunk) return refused("change: " + chunk.error().message);
        c.assign(chunk->begin(), chunk->end());
    }

    if (!r.at_end()) {
        auto section = r.length_prefixed();
        if (!section) return refused("flags: " + section.error().message);
        // Bytes without the marker are older peers' capability bytes: the section itself is
        // what says the sender reads V2 messages.
        std::uint8_t flags = 0;
        for (std::uint8_t b : *section) {
            if (b & kFlagBitsMarker) flags |= b & 0x7f;
        }
        m.flags = flags;
    }
    return m;
}

SyncState init_sync_state() {
    return SyncState{};
}

Bytes encode_sync_state(const SyncState& state) {
    Bytes out{kStateType};
    write_hashes(out, state.shared_heads);
    return out;
}

Result<SyncState> decode_sync_state(std::span<const std::uint8_t> bytes) {
    codec::Reader r(bytes);
    auto type = r.byte();
    if (!type) return fail("sync state: empty");
    if (*type != kStateType) return fail("sync state: unknown type " + std::to_string(*type));
    auto heads = read_hashes(r, "shared heads");
    if (!heads) return fail("sync state: " + heads.error().message);
    SyncState state;
    state.shared_heads = std::move(*heads);
    state.their_have = std::vector<SyncHave>{};
    return state;
}

std::optional<Bytes> generate_sync_message(Document& doc, SyncState& state) {
    const std::vector<ChangeHash> our_heads = doc.heads();
    const std::vector<ChangeHash> no_heads;
    const std::vector<ChangeHash>& their_heads = state.their_heads ? *state.their_heads : no_heads;
    std::vector<ChangeHash> our_need = doc.missing_deps(their_heads);

    // Our filter goes out once we need nothing beyond their heads.
    std::vector<SyncHave> our_have;
    const bool need_within_theirs =
        std::all_of(our_need.begin(), our_need.end(), [&](const ChangeHash& h) {
            return std::find(their_heads.begin(), their_heads.end(), h) != their_heads.end();
        });
    if (need_within_theirs) {
        const std::vector<ChangeHash> since = doc.changes_since(state.shared_heads);
        our_have.push_back(SyncHave{state.shared_heads, BloomFilter::from_hashes(since)});
    }

    // They speak of a last sync we know nothing of (we lost data, or they talk to another copy
    // of us): start over with an empty have, and send nothing else.
    if (state.their_have && !state.their_have->empty()) {
        const auto& last_sync = state.their_have->front().last_sync;
        if (!std::all_of(last_sync.begin(), last_sync.end(),
                         [&](const ChangeHash& h) { return doc.has_change(h); })) {
            SyncMessage reset;
            reset.version = SyncMessageVersion::V1;
            reset.heads = our_heads;
            reset.have.emplace_back();
            reset.flags = kSyncFlagSupportsReset;
            return encode_sync_message(reset);
        }
    }

    Payload payload;
    if (state.peer_read_only) {
        payload = changes_payload({}, {}, state);
    } else if (state.their_have && state.their_need) {
        if (state.their_heads && state.their_heads->empty() && state.peer_v2) {
            // They have nothing: the whole document, compressed, is far smaller and quicker.
            payload = whole_document(doc);
        } else {
            std::vector<ChangeHash> hashes;
            for (const ChangeHash& h : hashes_to_send(doc, *state.their_have, *state.their_need)) {
                if (!state.sent_hashes.contains(h)) hashes.push_back(h);
            }
            if (hashes.size() > doc.change_count() / 3 && state.peer_v2) {
                payload = whole_document(doc);
            } else {
                auto chunks = doc.change_chunks(hashes);
                // Hashes come from the document itself; a failure means its store is damaged,
                // which sending nothing cannot make worse.
                if (!chunks) return std::nullopt;
                payload = changes_payload(std::move(*chunks), std::move(hashes), state);
            }
        }
    } else {
        payload = changes_payload({}, {}, state);
    }

    const bool heads_unchanged = state.last_sent_heads == our_heads;
    const bool heads_equal = state.their_heads && *state.their_heads == our_heads;
    if (heads_unchanged && state.have_responded) {
        if (heads_equal && payload.hashes.empty()) return std::nullopt;
        if (state.in_flight) return std::nullopt;
    }

    state.have_responded = true;
    state.last_sent_heads = our_heads;
    state.sent_hashes.insert(payload.hashes.begin(), payload.hashes.end());

    SyncMessage m;
    m.version = payload.version;
    m.heads = our_heads;
    m.need = std::move(our_need);
    m.have = std::move(our_have);
    m.changes = std::move(payload.changes);
    m.flags = kSyncFlagSupportsReset;
    state.in_flight = true;
    return encode_sync_message(m);
}

namespace {

Result<void> receive_sync_message_now(Document& doc, SyncState& state,
                                      std::span<const std::uint8_t> bytes,
                                      const SyncLimits& limits) {
    auto decoded = decode_sync_message(bytes, limits);
    if (!decoded) return welm::unexpected(decoded.error());
    SyncMessage& m = *decoded;

    // The changes first: a message whose changes are refused leaves the state as it was.
    const std::vector<ChangeHash> before_heads = doc.heads();
    if (!m.changes.empty()) {
        Bytes joined;
        for (const Bytes& c : m.changes) joined.insert(joined.end(), c.begin(), c.end());
        if (auto ok = doc.apply_chunks(joined); !ok) return welm::unexpected(ok.error());
        state.shared_heads = advance_heads(before_heads, doc.heads(), state.shared_heads);
    }

    state.in_flight = false;
    if (m.flags) {
        state.peer_v2 = true;
        state.peer_supports_reset = *m.flags & kSyncFlagSupportsReset;
        if (*m.flags & kSyncFlagReset) state.sent_hashes.clear();
        state.peer_read_only = *m.flags & kSyncFlagReadOnly;
    }

    // What they now have, they need no longer hear of.
    if (!state.sent_hashes.empty()) {
        const std::vector<ChangeHash> sent(state.sent_hashes.begin(), state.sent_hashes.end());
        for (const ChangeHash& h : doc.covered_by(sent, m.heads)) state.sent_hashes.erase(h);
    }

    if (m.changes.empty() && m.heads == before_heads) state.last_sent_heads = m.heads;

    std::vector<ChangeHash> known;
    for (const ChangeHash& h : m.heads) {
        if (doc.has_change(h)) known.push_back(h);
    }
    if (known.size() == m.heads.size()) {
        state.shared_heads = m.heads;
        // They have lost everything: start again from nothing.
        if (m.heads.empty()) {
            state.last_sent_heads.clear();
            state.sent_hashes.clear();
        }
    } else {
        known.insert(known.end(), state.shared_heads.begin(), state.shared_heads.end());
        std::sort(known.begin(), known.end());
        known.erase(std::unique(known.begin(), known.end()), known.end());
        state.shared_heads = std::move(known);
    }

    state.their_have = std::move(m.have);
    state.their_heads = std::move(m.heads);
    state.their_need = std::move(m.need);
    return {};
}

}  // namespace

Result<void> receive_sync_message(Document& doc, SyncState& state,
                                  std::span<const std::uint8_t> bytes, const SyncLimits& limits) {
    // What a peer sent must never throw at the caller, not even when memory runs out.
    try {
        return receive_sync_message_now(doc, state, bytes, limits);
    } catch (const std::bad_alloc&) {
        return fail("sync message: out of memory while receiving " + std::to_string(bytes.size()) +
                    " bytes");
    }
}

}  // namespace automerge_doc
