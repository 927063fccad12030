#include "text_splice/text_splice.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace text_splice {

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t code_points(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

}  // namespace

automerge_doc::Result<void> splice_text_diffed(automerge_doc::Document& doc,
                                               const automerge_doc::ObjId& text,
                                               std::string_view new_text) {
    auto current = doc.text(text);
    if (!current) return welm::unexpected(std::move(current).error());
    const std::string_view old_text = *current;
    if (old_text == new_text) return {};

    // Common prefix, pulled back to the start of a code point in both texts.
    const std::size_t shorter = std::min(old_text.size(), new_text.size());
    std::size_t prefix = static_cast<std::size_t>(
        std::mismatch(old_text.begin(), old_text.begin() + static_cast<std::ptrdiff_t>(shorter),
                      new_text.begin())
            .first -
        old_text.begin());
    while (prefix > 0 && ((prefix < old_text.size() && is_continuation(old_text[prefix])) ||
                          (prefix < new_text.size() && is_continuation(new_text[prefix])))) {
        --prefix;
    }

    // Common suffix within what the prefix leaves, starting on a code point.
    const std::size_t room = shorter - prefix;
    std::size_t suffix = 0;
    while (suffix < room &&
           old_text[old_text.size() - 1 - suffix] == new_text[new_text.size() - 1 - suffix]) {
        ++suffix;
    }
    while (suffix > 0 && (is_continuation(old_text[old_text.size() - suffix]) ||
                          is_continuation(new_text[new_text.size() - suffix]))) {
        --suffix;
    }

    const std::string_view old_middle = old_text.substr(prefix, old_text.size() - prefix - suffix);
    const std::string_view new_middle = new_text.substr(prefix, new_text.size() - prefix - suffix);
    // The splice reads the document again; the current text is a copy, so this is safe.
    return doc.splice_text(text, code_points(old_text.substr(0, prefix)), code_points(old_middle),
                           new_middle);
}

}  // namespace text_splice
