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

// `count` messages in place of kMessages: the same document, longer or shorter; with `signer`,
// every change carries the extra bytes it gives.
ChatDocument build_chat(int count = kMessages, ChangeSigner signer = {});

// The same messages written by `actors` actors at once: each starts from one shared change that
// makes the channels, writes its share of the messages (message i by actor i % actors, into
// channel i % kChannels, each after its own previous message there) without seeing the others',
// and all of it is merged, with one last change of the first actor on top of every head.
ChatDocument build_actors_chat(int actors = 50);

}  // namespace automerge_doc::bench
