// The attachment workers: listing the attachment directory and importing one file into the blob
// store, each on a detached thread of its own that sends exactly one result over a channel of
// capacity 1. The UI thread polls the receiving ends once a frame and never waits on them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/files.h"
#include "channel/channel.h"
#include "result/result.h"

namespace chat {

// A file copied into the blob store.
struct ImportedFile {
    std::string blob;         // the blob id the store answered
    std::string name;         // the file's name as UTF-8, or "file"
    std::uint64_t size = 0;   // bytes read and stored
    std::uint32_t width = 0;  // from the image headers; 0 for anything else
    std::uint32_t height = 0;
    bool is_video = false;

    bool operator==(const ImportedFile&) const = default;
};

// One result per listing request: the offered files or an error text.
struct ListingResult {
    std::uint64_t request = 0;
    welm::Expected<std::vector<AttachableFile>, std::string> files;
};

// One result per import: the imported file or an error text.
struct ImportResult {
    std::uint64_t request = 0;
    welm::Expected<ImportedFile, std::string> file;
};

// Thread bodies. Each sends one result, waiting while an earlier one is still unreceived, and
// drops it when the receiving end is gone.
void list_workspace_files_worker(welm::Sender<ListingResult> results, std::filesystem::path dir,
                                 std::uint64_t request);
// With `confine_to`, only a file that resolves (symbolic links and ".." followed) to a place
// inside that directory is imported; anything else fails with "file is outside the attachment
// directory". The check is made on the file as opened, and every later step reads that same
// file, so swapping the name for a link after the check changes nothing.
void import_attachment_worker(welm::Sender<ImportResult> results, std::filesystem::path path,
                              std::uint64_t request,
                              std::optional<std::filesystem::path> confine_to = std::nullopt);

// Starts list_workspace_files_worker on a detached thread; false when no thread could be made.
bool start_listing_worker(const welm::Sender<ListingResult>& results, std::filesystem::path dir,
                          std::uint64_t request);

// The import in flight: where its message goes, who sends it, and its request number.
struct PendingImport {
    std::string channel;
    std::string author;
    std::uint64_t request = 0;

    bool operator==(const PendingImport&) const = default;
};

// The app's import fields.
struct AttachmentImportState {
    AttachmentImportState();

    std::optional<PendingImport> pending_import;
    std::uint64_t import_counter = 0;
    std::optional<std::string> attachment_status;
    // The import results channel (capacity 1): workers get clones of the sending end.
    welm::Sender<ImportResult> import_results_tx;
    welm::Receiver<ImportResult> import_results;
};

// Why `path` cannot be attached as it stands now: outside `confine_to` (when given), missing,
// not a regular file, unreadable, empty or over 32 MiB; none when an import may go ahead (the
// worker checks again, for the file may change meanwhile). Reads nothing of the file.
std::optional<std::string> attachment_import_refusal(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& confine_to);

// Starts importing `path` for a message to `channel` from `author` (the local user), one import
// at a time. `write_permitted` is the app's write permission check; `confine_to` as for
// import_attachment_worker. True when a worker started; otherwise nothing changes, except the
// status when the request counter is exhausted.
bool start_attachment_import(AttachmentImportState& app, bool write_permitted,
                             std::string_view author, std::string_view channel,
                             const std::filesystem::path& path,
                             std::optional<std::filesystem::path> confine_to = std::nullopt);

}  // namespace chat
