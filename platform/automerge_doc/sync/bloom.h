// The Bloom filter of a sync message's "have": a compact, lossy summary of the changes a peer
// added since the last sync, built exactly as the reference library builds it (10 bits per
// entry, 7 probes, probes derived from the first 12 bytes of each hash), so that either side
// tests the other's filter the same way.
#pragma once

#include <cstdint>
#include <span>

#include "automerge_doc/types.h"

namespace automerge_doc {

// Bounds on a filter read from a peer: the bits are bounded by the message, the probes per
// lookup are not, so a filter asking for more work per lookup than this is refused.
struct BloomLimits {
    std::uint32_t max_probes = 64;
    std::uint32_t max_bits_per_entry = 64;
};

class BloomFilter {
  public:
    static constexpr std::uint32_t kBitsPerEntry = 10;
    static constexpr std::uint32_t kProbes = 7;

    // The empty filter: contains nothing, encodes as no bytes.
    BloomFilter() = default;
    static BloomFilter from_hashes(std::span<const ChangeHash> hashes);

    // The encoded form: nothing for an empty filter, else the entry count, bits per entry and
    // probes as uLEB numbers, then the bits.
    Bytes encode() const;
    // Reads a filter that fills `bytes` (bytes past the bits are ignored, as the reference
    // does). Refused: truncated numbers or bits, numbers past 32 bits, and a non-empty filter
    // whose probes or bits per entry are zero or past `limits`.
    static Result<BloomFilter> decode(std::span<const std::uint8_t> bytes,
                                      const BloomLimits& limits = {});

    // False for the empty filter; else whether every probe of `hash` is set (1% false
    // positives at the default parameters).
    bool contains(const ChangeHash& hash) const;

    std::uint32_t entries() const { return entries_; }
    std::uint32_t bits_per_entry() const { return bits_per_entry_; }
    std::uint32_t probes() const { return probes_; }
    const Bytes& bits() const { return bits_; }

    bool operator==(const BloomFilter&) const = default;

  private:
    // Calls f(bit) for each probe of `hash` while f returns true.
    template <class F>
    void for_each_probe(const ChangeHash& hash, F&& f) const;

    std::uint32_t entries_ = 0;
    std::uint32_t bits_per_entry_ = kBitsPerEntry;
    std::uint32_t probes_ = kProbes;
    Bytes bits_;
};

}  // namespace automerge_doc
