// The address of one action of one resource, as a single text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace welm_actions::door {

struct ActionAddress {
    std::string resource;  // the resource's address
    std::string action;    // the action's id

    // resource, U+001F, action; in both parts "%" is written "%25" and U+001F "%1F".
    std::string encode() const;
    // The inverse of encode. None unless the text holds exactly one U+001F and every "%" starts
    // "%25" or "%1F".
    static std::optional<ActionAddress> decode(std::string_view text);

    bool operator==(const ActionAddress&) const = default;
};

}  // namespace welm_actions::door
