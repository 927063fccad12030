// The chat as read from the document, rebuilt by refresh_view_model every frame.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "model/records.h"

namespace chat {

struct ViewSnapshot {
    std::vector<Workspace> workspaces;
    std::vector<Channel> channels;
    std::vector<Category> categories;
    std::vector<Person> people;
    std::vector<Message> messages;
    std::vector<Message> all_messages;  // read on first use: see all_messages_of
    std::vector<Person> users;
    std::string draft_text;
    std::string thread_draft_text;
    std::unordered_map<std::string, std::vector<CallParticipant>> voice_members;
};

}  // namespace chat
