#include "welm_ui/avatar.h"

#include <vector>

#include "welm_ui/utf8.h"

namespace welm_ui {

std::string Avatar::initials_for_name(std::string_view name) {
    // First character of every white-space separated word.
    std::vector<std::string_view> firsts;
    bool in_word = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8::sequence_length(name, i);
        const bool space = utf8::is_white_space(utf8::decode_at(name, i));
        if (!space && !in_word) firsts.push_back(name.substr(i, n));
        in_word = !space;
        i += n;
    }
    if (firsts.empty()) return {};
    std::string upper = utf8::to_upper(firsts.front());
    if (firsts.size() > 1) upper += utf8::to_upper(firsts.back());
    // At most two characters, even when an upper-case form is longer than one.
    std::size_t pos = 0;
    for (int count = 0; count < 2 && pos < upper.size(); ++count) {
        pos += utf8::sequence_length(upper, pos);
    }
    upper.resize(pos);
    return upper;
}

}  // namespace welm_ui
