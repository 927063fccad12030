// The seam between the frame loop and the store that owns the application's document. The
// launch's persistence callback opens a store; the loop lends its document to every widget
// call that takes one, tells it after every frame what the application reported, and closes it
// when the window ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result/result.h"
#include "welm_ui/widget.h"

namespace automerge_doc {
class Document;
}

namespace welm_ui {

// What runs beside a store kept in a data directory and sees the document around every frame:
// the layer's replication with other copies.
class StoreCompanion {
  public:
    virtual ~StoreCompanion() = default;
    // Before the application's sync.
    virtual void before_frame(automerge_doc::Document& doc) = 0;
    // After the frame, once the store has seen the application's reports.
    virtual void after_frame(automerge_doc::Document& doc) = 0;
    // Its state as one JSON object, for diagnostics.
    virtual std::string status() const { return "{}"; }
};

// The layer's persistence options, handed to the persistence callback together with the
// application id. Opaque to the application, which passes both on unchanged.
struct PersistOptions {
    // Saves of a changed document are at least this far apart (the exit save excepted).
    std::chrono::milliseconds save_interval{1000};
    // Hears what goes wrong with the stored document (a file that cannot be read, a failed
    // save), each problem once; empty: standard error.
    std::function<void(const std::string&)> report;
    // A stored file is compacted into one document chunk once this many bytes of changes were
    // appended to it; 0: the store's own choice.
    std::uint64_t compact_after = 0;
    // For a store kept in a data directory: called once the document is open, with the
    // directory and the document; what it returns lives beside the store until it closes.
    std::function<std::unique_ptr<StoreCompanion>(const std::filesystem::path& data_dir,
                                                  automerge_doc::Document& doc)>
        companion;
    // For a command that needs only the data directory: a store that would be kept in one hands
    // the directory over and opens nothing (the call answers an error).
    std::function<void(const std::filesystem::path& data_dir)> locate_only;
    // For a store kept in a data directory: called with the directory before anything in it is
    // opened; an error ends the open with that error, the directory untouched.
    std::function<welm::Expected<void, std::string>(const std::filesystem::path& data_dir)>
        claim_directory;
};

class DocumentStore {
public:
    virtual ~DocumentStore() = default;

    // The document; it lives as long as the store.
    virtual automerge_doc::Document& document() = 0;
    // Before every frame, before the application's sync: what changed the document from
    // outside since the last frame (another copy's changes) is brought in.
    virtual void before_frame(std::chrono::steady_clock::time_point now) { (void)now; }
    // The companion's state (StoreCompanion::status); "{}" without one.
    virtual std::string companion_status() const { return "{}"; }
    // After every frame, with the heads the application reported through take_action_reports
    // (none when it dispatched nothing since the previous frame). The store saves when the
    // document's heads differ from the last saved ones and the save interval has passed.
    virtual void after_frame(std::chrono::steady_clock::time_point now,
                             const std::optional<widget::Heads>& reported) = 0;
    // When the window ends: ends the companion, then saves once more if anything changed since
    // the last save.
    virtual void close() = 0;
    // What the user is to be told about the stored document, oldest first: a file that could
    // not be read whole (and where it is kept), a save that failed. The window shows them.
    virtual std::vector<std::string> notices() const { return {}; }
    // The directory the store keeps its file in, where the layer also keeps its own small files
    // (the window's place, a call to carry over); none for a document kept in memory only.
    virtual std::optional<std::filesystem::path> data_directory() const { return std::nullopt; }
};

// What the persistence callback returns: the opened store, or why it could not be opened.
using OpenedStore = welm::Expected<std::unique_ptr<DocumentStore>, std::string>;

}  // namespace welm_ui
