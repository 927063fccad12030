// Text edits on the CRDT document that keep concurrent edits of other parts of a text apart.
#pragma once

#include <string_view>

#include "automerge_doc/document.h"

namespace text_splice {

// Makes the text object `text` hold exactly `new_text` with one splice over the part that
// differs: the common prefix and suffix (whole code points) stay untouched, so edits made
// elsewhere in the text by others still merge. No op at all when the text already equals
// `new_text`. Refused: an object that is not a text, or `new_text` that is not valid UTF-8.
automerge_doc::Result<void> splice_text_diffed(automerge_doc::Document& doc,
                                               const automerge_doc::ObjId& text,
                                               std::string_view new_text);

}  // namespace text_splice
