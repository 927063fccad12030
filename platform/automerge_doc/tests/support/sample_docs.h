// Test support: documents written through the document API, shared by the save and load tests
// and the interop tests.
#pragma once

#include "automerge_doc/document.h"

namespace automerge_doc::testing {

// Every scalar kind, nested maps and lists, a text with non-ASCII and astral code points edited by
// deletes and inserts, a deleted key, a deleted list element; one actor, several changes.
Document every_kind_doc();

// Two actors whose concurrent writes stay unresolved (scalar against scalar, object against
// scalar, inserts at one list and text position), merged into the returned document of the
// second actor, which then makes one more change.
Document concurrent_doc();

// `messages` chat messages over three channels, one change each: maps of strings, integers and
// a bool, a text, a reactions list with maps.
Document chat_doc(int messages);

// A compressed change chunk (type 2) of `actor`'s first change: a text made at the root key "t",
// then `inserts` code points "a", each after the one before. A few kilobytes stand for millions
// of ops.
Bytes insert_bomb(std::uint64_t inserts, Bytes actor = {0xb0}, std::int64_t time = 1);

}  // namespace automerge_doc::testing
