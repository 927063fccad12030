// The call transport's bookkeeping: the kinds published and the peers added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chat {

struct MediaTransport {
    bool live = false;
    std::vector<std::uint8_t> published_kinds;
    std::vector<std::string> peers;
};

}  // namespace chat
