#include "automerge_doc/sync/bloom.h"

#include <cmath>
#include <string>

#include "automerge_doc/codec/leb128.h"

namespace automerge_doc {

namespace {

// The refusal of a filter, named as one.
auto refuse(std::string message) {
    return fail("bloom filter: " + std::move(message));
}

// ceil(entries * bits per entry / 8), computed in double as the reference does (exact for
// every pair of 32-bit numbers whose product fits 53 bits; larger filters never fit a message).
std::uint64_t byte_count(std::uint32_t entries, std::uint32_t bits_per_entry) {
    return static_cast<std::uint64_t>(
        std::ceil(static_cast<double>(entries) * static_cast<double>(bits_per_entry) / 8.0));
}

std::uint32_t le32(const ChangeHash& hash, std::size_t at) {
    return static_cast<std::uint32_t>(hash[at]) | static_cast<std::uint32_t>(hash[at + 1]) << 8 |
           static_cast<std::uint32_t>(hash[at + 2]) << 16 |
           static_cast<std::uint32_t>(hash[at + 3]) << 24;
}

Result<std::uint32_t> read_u32(codec::Reader& r, const char* what) {
    auto v = r.uleb();
    if (!v) return refuse(std::string(what) + ": " + v.error().message);
    if (*v > UINT32_MAX) return refuse(std::string(what) + " does not fit 32 bits");
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

template <class F>
void BloomFilter::for_each_probe(const ChangeHash& hash, F&& f) const {
    // Sums stay below 2^33: 64-bit arithmetic keeps them exact where the reference's 32-bit
    // sums could only wrap for filters of more than 2^31 bits, which no message can hold.
    const std::uint64_t modulo = std::uint64_t{8} * bits_.size();
    std::uint64_t x = le32(hash, 0) % modulo;
    std::uint64_t y = le32(hash, 4) % modulo;
    const std::uint64_t z = le32(hash, 8) % modulo;
    if (!f(x)) return;
    for (std::uint32_t i = 1; i < probes_; ++i) {
        x = (x + y) % modulo;
        y = (y + z) % modulo;
        if (!f(x)) return;
    }
}

BloomFilter BloomFilter::from_hashes(std::span<const ChangeHash> hashes) {
    BloomFilter filter;
    filter.entries_ = static_cast<std::uint32_t>(hashes.size());
    filter.bits_.assign(byte_count(filter.entries_, kBitsPerEntry), 0);
    for (const ChangeHash& hash : hashes) {
        filter.for_each_probe(hash, [&](std::uint64_t bit) {
            filter.bits_[bit >> 3] |= static_cast<std::uint8_t>(1u << (bit & 7));
            return true;
        });
    }
    return filter;
}

Bytes BloomFilter::encode() const {
    Bytes out;
    if (entries_ == 0) return out;
    codec::write_uleb(out, entries_);
    codec::write_uleb(out, bits_per_entry_);
    codec::write_uleb(out, probes_);
    out.insert(out.end(), bits_.begin(), bits_.end());
    return out;
}

Result<BloomFilter> BloomFilter::decode(std::span<const std::uint8_t> bytes,
                                        const BloomLimits& limits) {
    BloomFilter filter;
    if (bytes.empty()) return filter;
    codec::Reader r(bytes);
    auto entries = read_u32(r, "entries");
    if (!entries) return welm::unexpected(entries.error());
    auto bits_per_entry = read_u32(r, "bits per entry");
    if (!bits_per_entry) return welm::unexpected(bits_per_entry.error());
    auto probes = read_u32(r, "probes");
    if (!probes) return welm::unexpected(probes.error());
    // No entries: the empty filter, whatever the other numbers say (it encodes as nothing).
    if (*entries == 0) return filter;
    if (*bits_per_entry == 0 || *bits_per_entry > limits.max_bits_per_entry) {
        return refuse(std::to_string(*bits_per_entry) + " bits per entry");
    }
    if (*probes == 0 || *probes > limits.max_probes)
        return refuse(std::to_string(*probes) + " probes");
    const std::uint64_t size = byte_count(*entries, *bits_per_entry);
    if (size > r.remaining()) {
        return refuse(std::to_string(size) + " bytes of bits needed, " +
                      std::to_string(r.remaining()) + " left");
    }
    auto bits = r.bytes(size);
    filter.entries_ = *entries;
    filter.bits_per_entry_ = *bits_per_entry;
    filter.probes_ = *probes;
    filter.bits_.assign(bits->begin(), bits->end());
    return filter;
}

bool BloomFilter::contains(const ChangeHash& hash) const {
    if (entries_ == 0 || bits_.empty()) return false;
    bool all = true;
    for_each_probe(hash, [&](std::uint64_t bit) {
        all = bits_[bit >> 3] & (1u << (bit & 7));
        return all;
    });
    return all;
}

}  // namespace automerge_doc
