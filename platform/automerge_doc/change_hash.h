// The hash that names a change. Heads and deps are made of these.
#pragma once

#include "automerge_doc/change.h"
#include "automerge_doc/types.h"

namespace automerge_doc {

// SHA-256 of the change's serialised form. Every hash in the library goes through here.
ChangeHash hash_of(const Change& change);

}  // namespace automerge_doc
