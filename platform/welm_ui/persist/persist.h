// The layer's document store: the application's one document, kept in memory or in the file
// "document.automerge" of the application's data directory.
//
// open_migrating loads the store when it exists (its history checked after the load, on a thread
// of its own); otherwise it loads the legacy document beside it (once: from then on the store
// holds it) or starts empty. The legacy file is only ever read.
//
// Saving takes the UI thread no more than handing the changes since the last save to the
// store's own thread (at most once per save interval and when the store closes; an unchanged
// document is not saved), which appends them to the file and now and then compacts it into one
// document chunk (store_writer.h). A last append that a crash cut short is left out, with no
// copy kept. A store damaged in any other way, or past what a load may cost (limits.h), is never
// overwritten: it is moved aside to "document.automerge.bad-<unix seconds>" (only the newest few
// such copies are kept), whatever can be read of it loads and becomes the new store (or the
// document starts empty when nothing can be read; in memory only when the file cannot be moved
// aside), and the problem is reported once and shown in the window (DocumentStore::notices). A
// store whose history turns out not to match its heads is moved aside the same way, once the
// check ends, and the document is kept in memory only from then on. Temporary files that killed
// saves left are removed at the start.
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

// Waits until a store of open_migrating has written what it was handed and no compaction of its
// file runs (for tests and tools; closing waits for what it was handed too).
void flush(DocumentStore& store);

}  // namespace welm_ui::persist
