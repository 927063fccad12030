// UTF-8 sequences: stepping through and decoding valid text, and judging bytes strictly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace welm::utf8 {

// Length in bytes of the sequence starting at text[i], judged by its first byte alone; 1 for a
// stray byte or a sequence cut short by the end of the text.
std::size_t sequence_length(std::string_view text, std::size_t i);

// The code point at text[i] (the text must be valid UTF-8 at i; a stray byte decodes as itself).
char32_t decode_at(std::string_view text, std::size_t i);

// A sequence judged strictly: over-long forms, surrogates and code points above U+10FFFF are
// not well-formed.
struct Sequence {
    std::size_t length = 0;  // the well-formed sequence, or else its maximal ill-formed part
    bool valid = false;
};

// The sequence at text[i], for i < text.size(). An ill-formed one covers the lead byte and the
// continuation bytes that could still have begun a well-formed sequence (at least one byte): the
// unit that one U+FFFD replaces.
Sequence sequence_at(std::string_view text, std::size_t i);

// Whether all of `text` is well-formed UTF-8.
bool is_valid(std::string_view text);

// The bytes as UTF-8 text, each maximal ill-formed part (Sequence) replaced by one U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace welm::utf8
