// The chat-shaped document the benchmarks use: 10,000 messages over 10 channels, each a map with
// strings, integers, a bool, a text object and a reactions list, one change per message.
#pragma once

#include <cstddef>

#include "automerge_doc/document.h"

namespace automerge_doc::bench {

inline constexpr int kChannels = 10;
inline constexpr int kMessages = 10'000;

struct ChatDocument {
    Document doc;
    std::size_t ops = 0;
};

ChatDocument build_chat();

}  // namespace automerge_doc::bench
