// Filling a document that has never been used: the home workspace for the live program, or the
// fixed demo world for screenshots. Both check and set the root flag "seeded", so a document is
// seeded at most once, by whichever seeder comes first. Seeding writes directly through the
// document writers, outside validation; errors of single writes are ignored, and only a failure
// to create an object stops it.
#pragma once

#include <string_view>

#include "doc/access.h"
#include "model/records.h"

namespace chat {

// The local user (colour slot 0, online), workspace "ws_home" with the categories
// "cat_home_text" and "cat_home_voice" and the channels "c_general" (text) and "c_lounge"
// (voice). Nothing when the document is seeded. A document without history first gets the
// layout genesis (doc/genesis.h), so that copies seeded apart share the home workspace's objects.
DocStatus seed_home_workspace(Document& doc, std::string_view user_id, std::string_view name,
                              std::string_view initials);

// Six people, three workspaces, five categories, thirteen channels, a call in "c_huddle" and a
// conversation in "c_crit" (with a thread under "m_concept") and "c_general". Nothing when the
// document is seeded.
DocStatus seed_demo_data(Document& doc);

// Inserts the message under a fresh "m_" id.
DocStatus insert_message_with_new_id(Document& doc, std::string_view channel, const Message& message);

// Older documents kept a demo attachment's "welm-demo://" source under "path": moves it to
// "blob". Bounded work: examines at most 256 channels and 256 messages, moves at most 32.
void migrate_demo_attachment_paths(Document& doc);

}  // namespace chat
