// The first change of every live chat document: one fixed change that creates the containers of
// the shared layout (the root maps and the objects of the home workspace), made by a fixed actor at
// time 0, byte for byte the same on every copy. Copies that each start from it share those
// containers, so what one copy writes under them never hides what another wrote while they were
// apart. Changing it splits copies of different versions: its hash is pinned by a test.
#pragma once

#include "automerge_doc/change.h"
#include "automerge_doc/document.h"

namespace chat {

// The genesis change itself.
const automerge_doc::Change& layout_genesis_change();

// Applies the genesis change to a document that has no history yet (no change, nothing pending);
// true when it did. Any other document is left as it is.
bool apply_layout_genesis(automerge_doc::Document& doc);

}  // namespace chat
