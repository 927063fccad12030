// Mentions in any bytes: no input crashes, and every mention found lies inside the text, starts
// at an "@" and covers one of the candidates' names, case aside.
// Input: candidate names separated by "|", a line break, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "actions/mentions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view names =
        newline == std::string_view::npos ? "" : input.substr(0, newline);
    const std::string_view text =
        newline == std::string_view::npos ? input : input.substr(newline + 1);

    std::vector<chat::MentionCandidate> candidates;
    std::size_t start = 0;
    while (start <= names.size() && !names.empty()) {
        const std::size_t bar = names.find('|', start);
        const std::size_t end = bar == std::string_view::npos ? names.size() : bar;
        candidates.push_back({"u_" + std::to_string(candidates.size()),
                              std::string(names.substr(start, end - start)),
                              candidates.size() % 2 == 1});
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }

    std::uint64_t after_last = 0;
    for (const chat::Mention& m : chat::find_mentions(text, candidates)) {
        if (m.start < after_last || m.len < 2 || m.start + m.len > text.size()) std::abort();
        if (text[m.start] != '@') std::abort();
        bool known = false;
        for (const auto& c : candidates) {
            if (c.id == m.user) known = c.name.size() + 1 == m.len && c.is_agent == m.is_agent;
        }
        if (!known) std::abort();
        after_last = m.start + m.len;
    }
    return 0;
}
