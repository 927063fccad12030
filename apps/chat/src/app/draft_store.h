// What the user typed and has not sent: the composers' texts, by composer key. They stay on this
// copy, in a file of the data directory that nothing replicates ("drafts", written whole and
// private to its owner), never in the shared document.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "automerge_doc/document.h"

namespace chat {

inline constexpr std::string_view kDraftsFile = "drafts";
// The file is read up to this size; a larger one reads as damaged.
inline constexpr std::size_t kMaxDraftsFileBytes = std::size_t{16} << 20;
// A change is written this long after it was made at the latest (the frame loop runs while one
// is waiting): a program killed loses at most this much typing.
inline constexpr std::chrono::milliseconds kDraftsSaveDelay{500};

class DraftStore {
  public:
    // Kept in memory only (demo scenes, tests).
    DraftStore() = default;
    // Kept in `file`, read now. A file that cannot be read, is too large or is damaged reads as
    // no drafts, with one logged line; it is replaced at the next write.
    static DraftStore open(std::filesystem::path file);

    DraftStore(DraftStore&& other) noexcept;
    DraftStore& operator=(DraftStore&& other) noexcept;
    DraftStore(const DraftStore&) = delete;
    DraftStore& operator=(const DraftStore&) = delete;
    // Writes what is not written yet.
    ~DraftStore();

    // The draft of a composer key; "" when there is none.
    const std::string& get(std::string_view key) const;
    // The draft becomes `text`; an empty text removes it.
    void set(std::string_view key, std::string_view text);
    std::size_t size() const { return drafts_.size(); }

    // Whether a change waits to be written.
    bool unsaved() const { return unsaved_since_.has_value(); }
    // Writes when a change has waited kDraftsSaveDelay by `now`.
    void save_if_due(std::chrono::steady_clock::time_point now);
    // Writes what waits now. A failed write is logged and tried again at the next change.
    void save();

  private:
    std::optional<std::filesystem::path> file_;
    std::map<std::string, std::string, std::less<>> drafts_;
    std::optional<std::chrono::steady_clock::time_point> unsaved_since_;
};

// Moves the drafts of `local_user` that the shared document still holds (earlier versions kept
// them there, under "drafts"/"{user}::{composer key}") into `store`, where it has none for the
// key, and deletes every draft from the document's current state: from then on no peer receives
// them. Older changes of the document keep what they held. Returns how many were moved.
std::size_t move_drafts_out(DraftStore& store, automerge_doc::Document& doc, std::string_view local_user);

}  // namespace chat
