/*
 * Merges action contexts part by part and turns identifiers into labels. humanize_identifier first
 * splits the identifier into words, then rebuilds it with only its first letter in upper case. Its
 * character tests cover ASCII only, so any other byte never splits a word and keeps its case.
 */
#include "welm_actions/context.h"

#include <vector>

namespace welm_actions {

ActionContext ActionContext::enriched_by(const ActionContext& host) const {
    ActionContext out = *this;
    // Each part is taken whole from the host only when unset; a part already set is never
    // overridden.
    if (!out.label) out.label = host.label;
    if (!out.application) out.application = host.application;
    if (!out.resource) out.resource = host.resource;
    return out;
}

namespace context {
namespace {

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_separator(char c) {
    return c == '_' || c == '-' || c == '.';
}
char to_lower(char c) {
    return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
char to_upper(char c) {
    return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string humanize_identifier(std::string_view identifier) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        // Empty words are skipped, so "a__b" gives "A b" and a leading separator adds no blank.
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < identifier.size(); ++i) {
        const char c = identifier[i];
        if (is_separator(c)) {
            flush();
            continue;
        }
        // A capital splits only when a word is under way. For "HTTPServer", the 'S' splits because
        // 'e' follows it, while the 'T's do not, giving "Http server"; in "Send2Go" the 'G'
        // follows a digit and splits.
        if (is_upper(c) && !word.empty()) {
            const char prev = identifier[i - 1];
            const bool next_lower = i + 1 < identifier.size() && is_lower(identifier[i + 1]);
            // "sendMessage" and "Send2Go" split before the capital; "HTTPServer" splits before
            // the "S" that starts the next word.
            if (!is_upper(prev) || next_lower) flush();
        }
        word.push_back(c);
    }
    flush();

    std::string out;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (w > 0) out.push_back(' ');
        for (std::size_t i = 0; i < words[w].size(); ++i) {
            const char c = words[w][i];
            // The first character of the first word is made upper case and every other letter
            // lower case, so "HTTP" becomes "Http".
            out.push_back(w == 0 && i == 0 ? to_upper(c) : to_lower(c));
        }
    }
    return out;
}

}  // namespace context
}  // namespace welm_actions
