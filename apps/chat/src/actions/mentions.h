// Mentions in a message text: which people the "@" marks of a text name.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace chat {

// A person who can be mentioned.
struct MentionCandidate {
    std::string id;
    std::string name;  // display name
    bool is_agent = false;

    bool operator==(const MentionCandidate&) const = default;
};

// Every "@" of `text` followed by a candidate's name (case does not matter) that is not itself
// followed by a letter or digit. Longer names win ("@Ann Lee" names Ann Lee before Ann); among
// names of the same length the earlier candidate wins. Offsets and lengths are in bytes of
// `text`, the "@" included.
std::vector<Mention> find_mentions(std::string_view text,
                                   std::span<const MentionCandidate> candidates);

}  // namespace chat
