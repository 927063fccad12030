// UTF-8 as the document format requires it for strings, keys and messages: well-formed, no
// overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace automerge_doc::codec {

bool is_valid_utf8(std::span<const std::uint8_t> bytes);

inline bool is_valid_utf8(std::string_view text) {
    return is_valid_utf8(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace automerge_doc::codec
