// Who a change writes as, so that each user's writes can be held to the key of the copy that
// made that user's record (the record's "key": 64 hex digits of an Ed25519 public key).
//
// A change writes as user U when it writes in U's record ("users"/U), U's read markers
// ("read"/U), U's place in a call ("voice"/<channel>/U) or U's drafts ("drafts"/"U::…"); when it
// names U as a message's "author" or a reaction's "user"; or when it changes a message whose
// author is U (its text, attachments, mentions, agent work record, or the message itself) or a
// reaction entry of U's. Anything else (workspaces, categories, channels, the containers of the
// layout, a new message or reaction before its author is named) is workspace structure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "automerge_doc/change.h"
#include "doc/access.h"

namespace chat {

// Judges the changes of one received message, in the order they apply, against `doc` as it
// stands before them (which must outlive the judge): why a change signed by `key` may not be
// taken (none: it may). A change that writes as U is taken only when U's record is bound to
// `key`, or when U's record has no key yet and the change binds it to `key`. Structure may be
// written by any member: a key bound to some user's record, in the document or by the changes
// judged before.
using AuthorJudge = std::function<std::optional<std::string>(const automerge_doc::Change& change,
                                                             std::span<const std::uint8_t> key)>;
AuthorJudge author_judge(const Document& doc);

// The key bound to a user's record; empty when none.
std::string user_key(const Document& doc, std::string_view user);

}  // namespace chat
