// ElementStore: list and text elements, runs of typed text packed.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "automerge_doc/document_impl.h"

namespace automerge_doc::detail {

// Holds a sequence's elements as segments ordered by the index of their first element. Each
// segment is either a run of Set ops from one actor with consecutive counters, where each
// element's one-character string value is packed into the shared byte buffer, or a range of whole
// ops kept loose. push_back appends an element, extending the last segment where it can. at,
// Reader::at, id and flags rebuild an element's op or fields from its segment. unpack turns a
// packed element into a loose op that can be changed in place, splitting its run around it.
bool ElementStore::packable(const Op& op) {
    constexpr std::uint8_t kOrigin = Op::kOriginHead | Op::kOriginPrevious;
    // Only plain Set ops with a string value and no flags beyond the two origin bits can be
    // rebuilt from a run.
    if (op.action != Action::Set || op.code != kString || (op.flags & ~kOrigin) != 0) return false;
    if (op.size == 0 || op.size > 4) return false;
    std::uint8_t lead = 0;
    std::memcpy(&lead, &op.payload, 1);
    // The value must be exactly one character: its lead byte's sequence length has to equal the
    // op's size.
    return sequence_length(lead) == op.size;
}

std::uint32_t ElementStore::find(std::uint32_t i) const {
    // The segment whose first element is the last one at or before i: most often the last (a
    // text of one run, an element just added).
    const auto last = static_cast<std::uint32_t>(segments_.size() - 1);
    if (segments_[last].first <= i) return last;
    const Segment* s = std::upper_bound(segments_.begin(), segments_.end(), i,
                                        [](std::uint32_t v, const Segment& seg) { return v < seg.first; });
    // upper_bound finds the first segment starting after i, so the one before it holds i.
    return static_cast<std::uint32_t>(s - segments_.begin()) - 1;
}

std::uint32_t ElementStore::byte_at(const Segment& s, std::uint32_t k) const {
    if (s.kind == kAsciiRun) return s.at + k;
    std::uint32_t at = s.at;
    // In a mixed run the characters vary in width, so reaching element k means stepping over k
    // characters, which costs time in proportion to k.
    for (; k > 0; --k) at += sequence_length(static_cast<std::uint8_t>(bytes_[at]));
    return at;
}

Op ElementStore::run_op(const Segment& s, std::uint32_t k) const {
    Op op;
    op.counter = s.counter + k;
    op.actor = s.actor;
    op.code = kString;
    op.action = Action::Set;
    const std::uint32_t at = byte_at(s, k);
    op.size = static_cast<std::uint8_t>(sequence_length(static_cast<std::uint8_t>(bytes_[at])));
    // Only a run's first element keeps its own origin flags. push_back extends a run only with ops
    // flagged kOriginPrevious, so every later element has exactly that flag.
    op.flags = k == 0 ? s.flags : Op::kOriginPrevious;
    std::memcpy(&op.payload, bytes_.data() + at, op.size);
    return op;
}

Op ElementStore::at(std::uint32_t i) const {
    const Segment& s = segments_[find(i)];
    if (s.kind == kLoose) return borrowed(loose_[s.at + (i - s.first)]);
    const std::uint32_t k = i - s.first;
    Op op = run_op(s, k);
    op.flags |= Op::kBytesAt;
    // The returned op points into the byte buffer instead of holding its bytes, and kBytesAt marks
    // it. The pointer is only good while the buffer is left unchanged.
    op.payload = reinterpret_cast<std::uintptr_t>(bytes_.data() + byte_at(s, k));
    return op;
}

Op ElementStore::Reader::at(std::uint32_t i) {
    const auto& segments = store_.segments_;
    // The cached position is reused only when i is the element right after the last one read and
    // still lies inside the cached segment. Otherwise the segment is looked up again.
    if (segment_ == UINT32_MAX || i != next_ || i - segments[segment_].first >= segments[segment_].count) {
        const std::uint32_t n = store_.find(i);
        const Segment& s = segments[n];
        if (s.kind == kLoose) {
            // A loose element clears the cache, so the next call looks up its segment afresh.
            segment_ = UINT32_MAX;
            return borrowed(store_.loose_[s.at + (i - s.first)]);
        }
        segment_ = n;
        byte_ = store_.byte_at(s, i - s.first);
    }
    const Segment& s = segments[segment_];
    Op op;
    op.counter = s.counter + (i - s.first);
    op.actor = s.actor;
    op.code = kString;
    op.action = Action::Set;
    op.size = static_cast<std::uint8_t>(sequence_length(static_cast<std::uint8_t>(store_.bytes_[byte_])));
    op.flags = static_cast<std::uint8_t>((i == s.first ? s.flags : Op::kOriginPrevious) | Op::kBytesAt);
    op.payload = reinterpret_cast<std::uintptr_t>(store_.bytes_.data() + byte_);
    next_ = i + 1;
    // Moving the cached byte past this character lets a sequential read skip the walk in byte_at.
    byte_ += op.size;
    return op;
}

Id ElementStore::id(std::uint32_t i) const {
    const Segment& s = segments_[find(i)];
    if (s.kind == kLoose) return loose_[s.at + (i - s.first)].id();
    return Id{s.counter + (i - s.first), s.actor};
}

std::uint8_t ElementStore::flags(std::uint32_t i) const {
    const Segment& s = segments_[find(i)];
    if (s.kind == kLoose) return loose_[s.at + (i - s.first)].flags;
    return i == s.first ? s.flags : Op::kOriginPrevious;
}

std::size_t ElementStore::packed_count() const {
    std::size_t n = 0;
    for (const Segment& s : segments_) n += s.kind == kLoose ? 0 : s.count;
    return n;
}

void ElementStore::push_back(Arena* arena, const Op& op) {
    const std::uint32_t i = size_++;
    Segment* last = segments_.empty() ? nullptr : &segments_.back();
    if (packable(op)) {
        const bool ascii = op.size == 1;
        if (last && last->kind != kLoose && op.flags == Op::kOriginPrevious &&
            op.actor == last->actor && op.counter == last->counter + last->count &&
            last->count < (ascii && last->kind == kAsciiRun ? kMaxAsciiRun : kMaxRun)) {
            ++last->count;
            // From here on, byte_at has to walk this run instead of indexing into it.
            if (!ascii) last->kind = kRun;
        } else {
            Segment run;
            run.counter = op.counter;
            run.first = i;
            run.at = static_cast<std::uint32_t>(bytes_.size());
            run.actor = op.actor;
            run.count = 1;
            run.flags = op.flags;
            run.kind = ascii ? kAsciiRun : kRun;
            segments_.push_back(arena, std::move(run));
        }
        const char* bytes = reinterpret_cast<const char*>(&op.payload);
        for (std::uint8_t b = 0; b < op.size; ++b) bytes_.push_back(arena, char{bytes[b]});
        return;
    }
    Op stored = op;
    // The op may be one returned by at(): its bytes are copied back inline so the stored op no
    // longer points into the byte buffer.
    if (stored.flags & Op::kBytesAt) {
        // A borrowed copy: its bytes go back into the op.
        const char* bytes = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(stored.payload));
        stored.payload = 0;
        std::memcpy(&stored.payload, bytes, stored.size);
        stored.flags &= static_cast<std::uint8_t>(~Op::kBytesAt);
    }
    const auto at = static_cast<std::uint32_t>(loose_.size());
    loose_.push_back(arena, std::move(stored));
    // A loose segment grows only when the new op sits right after its last op in loose_.
    if (last && last->kind == kLoose && last->at + last->count == at && last->count < kMaxLoose) {
        ++last->count;
        return;
    }
    Segment seg;
    seg.first = i;
    seg.at = at;
    seg.count = 1;
    seg.kind = kLoose;
    segments_.push_back(arena, std::move(seg));
}

Op& ElementStore::unpack(Arena* arena, std::uint32_t i) {
    const std::uint32_t n = find(i);
    if (segments_[n].kind == kLoose) {
        const Segment& s = segments_[n];
        return loose_[s.at + (i - s.first)];
    }
    // The run splits into what comes before the element, the element as a loose op, and what
    // comes after it.
    const Segment run = segments_[n];
    const std::uint32_t k = i - run.first;
    const std::uint32_t after = byte_at(run, k + 1);
    const auto at = static_cast<std::uint32_t>(loose_.size());
    // run_op keeps the element's own origin flags, so the loose op keeps its place in the order.
    loose_.push_back(arena, run_op(run, k));

    Segment pieces[3];
    std::size_t count = 0;
    if (k > 0) {
        pieces[count] = run;
        pieces[count++].count = static_cast<std::uint16_t>(k);
    }
    // The loose segment before the run grows by the element when it ends right there (a range
    // deleted in order).
    Segment* before = k == 0 && n > 0 ? &segments_[n - 1] : nullptr;
    if (before && before->kind == kLoose && before->at + before->count == at &&
        before->first + before->count == i && before->count < kMaxLoose) {
        ++before->count;
    } else {
        Segment& loose = pieces[count++];
        loose.first = i;
        loose.at = at;
        loose.count = 1;
        loose.kind = kLoose;
    }
    if (k + 1 < run.count) {
        Segment& rest = pieces[count++];
        rest.counter = run.counter + k + 1;
        rest.first = i + 1;
        rest.at = after;
        rest.actor = run.actor;
        rest.count = static_cast<std::uint16_t>(run.count - k - 1);
        // The rest's first element followed another element of the run, so its origin is
        // kOriginPrevious.
        rest.flags = Op::kOriginPrevious;
        rest.kind = run.kind;
    }
    // Nothing is left only when a one-element run merged into the loose segment before it.
    if (count == 0) {
        segments_.erase(segments_.begin() + n);
    } else {
        segments_[n] = pieces[0];
        for (std::size_t j = 1; j < count; ++j)
            segments_.insert(arena, segments_.begin() + n + j, std::move(pieces[j]));
    }
    // The reference stays valid only until loose_ grows again.
    return loose_[at];
}

void ElementStore::reserve(Arena* arena, std::size_t n, bool text) {
    if (text) {
        // Bytes last, with room for some longer characters: what is left over is the latest
        // room of the arena, which shrink_to_fit gives back.
        segments_.reserve(arena, segments_.size() + n / kMaxRun + 1);
        // The extra eighth plus 8 bytes leaves room for wider characters. For example, n = 800
        // reserves 908 bytes.
        bytes_.reserve(arena, bytes_.size() + n + n / 8 + 8);
    } else {
        segments_.reserve(arena, segments_.size() + 1);
        // A list's elements are expected to be loose, needing one segment and n ops.
        loose_.reserve(arena, loose_.size() + n);
    }
}

void ElementStore::shrink_to_fit(Arena* arena) {
    loose_.shrink_to_fit(arena);
    bytes_.shrink_to_fit(arena);
    segments_.shrink_to_fit(arena);
}

}  // namespace automerge_doc::detail
