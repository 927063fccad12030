/*
 * Walks the attachment directory and its direct subdirectories with opendir and readdir, turns
 * accepted non-directory entries into AttachableFile records, and orders them for the picker.
 * collect_files appends to a vector the caller owns and stops at kMaxExaminedFiles.
 * list_files_sorted runs it with descent, sorts by lower-cased name and keeps the first
 * kMaxOfferedFiles; list_attachable_files is the same with a filter that accepts every name.
 */
#include "attachments/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "model/text.h"
#include "welm_ui/utf8.h"

namespace chat {
namespace {

// Lets DirHandle call closedir on every return from collect_files, including the early returns
// inside the loop.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Gives the text after the last dot, or empty when there is none: "a.tar.mp4" gives "mp4" and
// "photo." gives an empty view.
std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return name.substr(dot + 1);
}

bool has_extension(std::string_view name, std::initializer_list<std::string_view> list) {
    if (name.rfind('.') == std::string_view::npos) return false;
    const std::string_view ext = extension_of(name);
    return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

// native() holds the raw bytes of the last component. A path ending in a separator has an empty
// filename, so it gives none.
std::optional<std::string> file_name_text(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return lossy_text(name);
}

bool is_image_extension(std::string_view name) {
    return has_extension(name, {"png", "jpg", "jpeg", "webp", "gif", "bmp"});
}

bool is_video_extension(std::string_view name) {
    return has_extension(name, {"mp4", "webm", "mov", "mkv", "m4v", "avi", "ogv"});
}

void collect_files(const std::filesystem::path& dir, const NameFilter& filter, bool descend,
                   std::vector<AttachableFile>& out) {
    DirHandle handle(::opendir(dir.c_str()));
    if (!handle) return;
    while (true) {
        // Checked before each read. A recursive call made when the vector is already full returns
        // at once, so the total over all levels stays at kMaxExaminedFiles.
        if (out.size() >= kMaxExaminedFiles) return;
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) return;  // the end, or a directory that cannot be read further
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        const std::filesystem::path path = dir / std::string(raw);

        struct stat st {};
        // lstat, not stat: a symbolic link is described by its own metadata, so its size is the
        // link's own and its target is never examined.
        const bool have_metadata = ::lstat(path.c_str(), &st) == 0;
        bool is_dir = false;
        // The entry's own type wins, and DT_LNK is not DT_DIR, so a link to a directory is listed
        // as a file. Only DT_UNKNOWN falls back to lstat.
        if (entry->d_type != DT_UNKNOWN) {
            is_dir = entry->d_type == DT_DIR;
        } else if (have_metadata) {
            is_dir = S_ISDIR(st.st_mode);
        } else {
            continue;  // the type cannot be determined
        }

        if (is_dir) {
            // The recursive call passes descend = false, and this is what limits the walk to
            // direct subdirectories. A subdirectory itself is never added.
            if (descend) collect_files(path, filter, false, out);
            continue;
        }
        // The filter and the sort see the lossy UTF-8 name, while path keeps the raw bytes so the
        // file can still be opened.
        std::string name = lossy_text(raw);
        if (!filter(name)) continue;
        const std::uint64_t size = have_metadata ? static_cast<std::uint64_t>(st.st_size) : 0;
        const bool video = is_video_extension(name);
        out.push_back(AttachableFile{path, std::move(name), size, video});
    }
}

std::vector<AttachableFile> list_files_sorted(const std::filesystem::path& dir,
                                              const NameFilter& filter) {
    std::vector<AttachableFile> files;
    collect_files(dir, filter, true, files);
    // Sorting (key, index) pairs lower-cases each name only once. stable_sort keeps the walk order
    // among equal keys.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        keys.emplace_back(welm_ui::utf8::to_lower(files[i].name), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AttachableFile> sorted;
    sorted.reserve(std::min(files.size(), kMaxOfferedFiles));
    // The cut comes after sorting, so the offer is the first names among everything examined, not
    // the first entries walked.
    for (std::size_t k = 0; k < keys.size() && k < kMaxOfferedFiles; ++k) {
        sorted.push_back(std::move(files[keys[k].second]));
    }
    return sorted;
}

std::vector<AttachableFile> list_attachable_files(const std::filesystem::path& dir) {
    return list_files_sorted(dir, [](std::string_view) { return true; });
}

}  // namespace chat
