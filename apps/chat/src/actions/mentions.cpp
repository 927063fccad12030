/*
 * Finds @-mentions of known candidates in a message text. At each "@", names are tried longest
 * first. They are compared case-insensitively when glib's lower-casing keeps the text's byte
 * length. A match counts only when the next character is not a letter or digit. Scanning resumes
 * after each match, so mentions never overlap.
 */
#include "actions/mentions.h"

#include <glib.h>

#include <algorithm>
#include <optional>

namespace chat {

namespace {

bool valid_utf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != 0;
}

// The full lower-case form of a valid UTF-8 text; none for anything else.
std::optional<std::string> lower_case(std::string_view text) {
    if (!valid_utf8(text)) return std::nullopt;
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    if (lowered == nullptr) return std::nullopt;
    std::string out(lowered);
    g_free(lowered);
    return out;
}

// Whether the character starting at `at` is a letter or digit of any script; a byte that does
// not start a valid character is not.
bool alphanumeric_at(std::string_view text, std::size_t at) {
    const gunichar c =
        g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
    // glib returns (gunichar)-1 for an invalid sequence and -2 for a sequence cut off at the end
    // of the text.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    return g_unichar_isalnum(c) != 0;
}

}  // namespace

std::vector<Mention> find_mentions(std::string_view text,
                                   std::span<const MentionCandidate> candidates) {
    std::vector<Mention> out;
    // A text without "@" has no mentions, which skips the sort and the lower-casing.
    if (text.find('@') == std::string_view::npos) return out;

    std::vector<const MentionCandidate*> ordered;
    ordered.reserve(candidates.size());
    for (const MentionCandidate& c : candidates) ordered.push_back(&c);
    // Sorts longest first so that "@anna" matches candidate "anna" before "ann". The stable sort
    // keeps input order among equal lengths, so the first listed candidate wins.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->name.size() > b->name.size(); });

    // Compare in lower case when lowering keeps every byte offset; otherwise as written.
    const std::optional<std::string> lowered = lower_case(text);
    // Mention offsets index the original text, so the lowered copy is usable only when it has the
    // same byte length. Otherwise matching falls back to case-sensitive comparison.
    const bool folded = lowered && lowered->size() == text.size();
    const std::string_view haystack = folded ? std::string_view(*lowered) : text;

    struct Needle {
        const MentionCandidate* candidate;
        std::string name;  // as compared
    };
    std::vector<Needle> needles;
    needles.reserve(ordered.size());
    for (const MentionCandidate* c : ordered) {
        if (c->name.empty()) continue;
        if (!folded) {
            needles.push_back({c, c->name});
            continue;
        }
        std::optional<std::string> name = lower_case(c->name);
        // When folding, a name whose lowered form changes length cannot be compared byte for byte,
        // so it is skipped and never found.
        if (!name || name->size() != c->name.size()) continue;
        needles.push_back({c, std::move(*name)});
    }

    std::size_t pos = 0;
    while (pos < haystack.size()) {
        const std::size_t at = haystack.find('@', pos);
        if (at == std::string_view::npos) break;
        const std::string_view rest = haystack.substr(at + 1);
        pos = at + 1;
        for (const Needle& needle : needles) {
            if (!rest.starts_with(needle.name)) continue;
            const std::size_t end = at + 1 + needle.name.size();
            // The end of the text counts as a boundary. For example, candidate "ann" does not
            // match in "@anna", because an "a" follows the name.
            if (end < haystack.size() && alphanumeric_at(haystack, end)) continue;
            out.push_back(Mention{needle.candidate->id, at, 1 + needle.name.size(),
                                  needle.candidate->is_agent});
            // Resumes after the matched name; without a match, the scan resumes just past the "@".
            pos = end;
            break;
        }
    }
    return out;
}

}  // namespace chat
