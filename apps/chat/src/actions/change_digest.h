// What changed in the chat since the last look: the channels whose record or messages changed
// (or that went away), and the messages added or changed, for callers that wait for news.
//
// The first look only notes where things stand. Each later look reads the change stamps of the
// channels and of the message lists, and walks only the lists whose stamp moved.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "doc/access.h"

namespace chat {

struct ChangeDigest {
    struct MessageTouch {
        std::string id;
        std::string channel;
        bool added = false;  // new since the last look; otherwise changed (edited, reacted, …)
    };
    std::vector<std::string> channels;  // ascending
    std::vector<MessageTouch> messages;  // by channel, in list order

    bool empty() const { return channels.empty() && messages.empty(); }
    // {"channels":[ids],"messages":[{"id","channel","added"}]}
    std::string json() const;
};

class ChangeWatch {
  public:
    // What changed since the last call (nothing on the first call, which takes the baseline).
    ChangeDigest look(const Document& doc);

  private:
    struct ChannelState {
        std::uint32_t record = 0;  // the channel record's stamp
        std::uint32_t list = 0;    // the message list's stamp
        std::unordered_map<std::uint32_t, std::uint32_t> maps;  // message map index -> stamp
    };
    bool started_ = false;
    std::map<std::string, ChannelState, std::less<>> channels_;
};

}  // namespace chat
