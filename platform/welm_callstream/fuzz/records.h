// The fuzzer's input: a sequence of records, each a little-endian u16 length and that many bytes
// (the last record may be cut short by the end of the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace welm_callstream::fuzz {

inline std::vector<std::span<const std::uint8_t>> split_records(std::span<const std::uint8_t> input) {
    std::vector<std::span<const std::uint8_t>> records;
    while (input.size() >= 2) {
        const std::size_t length = std::size_t{input[0]} | (std::size_t{input[1]} << 8);
        input = input.subspan(2);
        const std::size_t take = length < input.size() ? length : input.size();
        records.push_back(input.first(take));
        input = input.subspan(take);
    }
    return records;
}

inline void append_record(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> record) {
    out.push_back(static_cast<std::uint8_t>(record.size()));
    out.push_back(static_cast<std::uint8_t>(record.size() >> 8));
    out.insert(out.end(), record.begin(), record.end());
}

}  // namespace welm_callstream::fuzz
