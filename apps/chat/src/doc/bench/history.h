// A workspace with a long history, for the benchmarks: like the document benchmarks' chat
// document (platform/automerge_doc/bench/chat_document.h), one change per message and about 60
// code points of text each, but written with the chat's own writers so that every reader and
// view sees real messages: authors in runs, a reply after every six messages, reactions,
// mentions, edits and now and then an image.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "automerge_doc/document.h"

namespace chat::bench {

struct History {
    automerge_doc::Document doc;
    std::string workspace;
    std::vector<std::string> channels;  // "c_0", "c_1", ...
    std::string local_user;             // the author of every fourth run of messages
};

// `messages` messages spread round-robin over `channels` text channels of one workspace.
History build_history(std::size_t messages, std::size_t channels);

// The id of the i-th message of build_history.
std::string history_message_id(std::size_t i);

}  // namespace chat::bench
