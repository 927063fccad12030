// The files the attachment picker offers: a bounded walk of the attachment directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

// The largest attachment, in bytes (32 MiB), inclusive.
inline constexpr std::uint64_t kMaxAttachmentBytes = 33'554'432;
// The walk stops once it has collected this many entries, over all levels together.
inline constexpr std::size_t kMaxExaminedFiles = 200;
// The picker offers at most this many.
inline constexpr std::size_t kMaxOfferedFiles = 60;

// One file the picker offers.
struct AttachableFile {
    std::filesystem::path path;  // the directory joined with the entry's name
    std::string name;            // the entry's name as UTF-8, invalid sequences as U+FFFD
    std::uint64_t size = 0;      // from the entry's own metadata (links not followed); 0 if unknown
    bool is_video = false;       // is_video_extension(name)

    bool operator==(const AttachableFile&) const = default;
};

using NameFilter = std::function<bool(std::string_view name)>;

// Whether the text after the last "." is one of the image ("png", "jpg", "jpeg", "webp", "gif",
// "bmp") or video ("mp4", "webm", "mov", "mkv", "m4v", "avi", "ogv") extensions, compared
// exactly: "photo.PNG" is no image. A name without "." matches nothing.
bool is_image_extension(std::string_view name);
bool is_video_extension(std::string_view name);

// Appends the entries of `dir` that `filter` accepts, in the file system's order, and, with
// `descend`, those of its direct subdirectories (never deeper). Symbolic links are entries of
// their own and are not followed. Stops as soon as `out` holds kMaxExaminedFiles entries. An
// unreadable directory adds nothing.
void collect_files(const std::filesystem::path& dir, const NameFilter& filter, bool descend,
                   std::vector<AttachableFile>& out);

// collect_files with descent, sorted stably by lower-cased name (byte-wise), cut to
// kMaxOfferedFiles.
std::vector<AttachableFile> list_files_sorted(const std::filesystem::path& dir,
                                              const NameFilter& filter);

// list_files_sorted accepting every name.
std::vector<AttachableFile> list_attachable_files(const std::filesystem::path& dir);

// The last component of `path` as UTF-8 (invalid sequences as U+FFFD); none when the path has
// no file name ("", "/", "a/", ".", "..").
std::optional<std::string> file_name_text(const std::filesystem::path& path);

}  // namespace chat
