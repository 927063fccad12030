// Document writes the window goes on without when they fail (a draft, the first seed): the
// failure is reported as a warning and the window carries on with what the document holds.
#pragma once

#include <string_view>

#include "doc/access.h"

namespace chat {

// Target of the warnings.
inline constexpr std::string_view kDocWarningTarget = "chat.doc";

// The warning "{what} failed" with the fields label and detail; in plain text:
// WARN chat.doc: saving the draft failed label="put map" detail="..."
void warn_doc_failure(const DocInvariant& failure, std::string_view what);

// Nothing for success; otherwise warn_doc_failure.
template <class T>
void warn_if_failed(const DocResult<T>& result, std::string_view what) {
    if (!result) warn_doc_failure(result.error(), what);
}

}  // namespace chat
