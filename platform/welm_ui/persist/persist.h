// The layer's document store: the application's one document, kept in memory or in the file
// "document.automerge" of the application's data directory.
//
// open_migrating loads the store when it exists; otherwise it loads the legacy document beside it
// (once: from then on the store holds it) or starts empty. The legacy file is only ever read.
// A changed document is saved as a whole, atomically, at most once per save interval and when the
// store closes; an unchanged one is not saved. A store that cannot be read is never overwritten:
// it is moved aside to "document.automerge.bad-<unix seconds>", the problem is reported once, and
// the document starts empty (and in memory only when the file cannot be moved aside).
#pragma once

#include <filesystem>
#include <string_view>

#include "welm_ui/document_store.h"

namespace welm_ui::persist {

inline constexpr std::string_view kStoreFile = "document.automerge";

// A document in memory only, never saved.
OpenedStore open(std::string_view application_id, const PersistOptions& options);

// The store in the directory of `legacy_path`, with `legacy_path` as the document to migrate
// when the store does not exist yet (whether or not that file exists).
OpenedStore open_migrating(std::string_view application_id, const PersistOptions& options,
                           const std::filesystem::path& legacy_path);

}  // namespace welm_ui::persist
