#include "attachments/files.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace chat {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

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

// Unicode lower case of valid UTF-8.
std::string to_lower(const std::string& text) {
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    if (lower == nullptr) return text;
    std::string out(lower);
    g_free(lower);
    return out;
}

}  // namespace

std::string lossy_utf8(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        // Well-formed sequences: the lead byte fixes the length and the range of the second byte.
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xbf;
        if (b0 >= 0xc2 && b0 <= 0xdf) {
            need = 1;
        } else if (b0 == 0xe0) {
            need = 2, lo = 0xa0;
        } else if ((b0 >= 0xe1 && b0 <= 0xec) || b0 == 0xee || b0 == 0xef) {
            need = 2;
        } else if (b0 == 0xed) {
            need = 2, hi = 0x9f;
        } else if (b0 == 0xf0) {
            need = 3, lo = 0x90;
        } else if (b0 >= 0xf1 && b0 <= 0xf3) {
            need = 3;
        } else if (b0 == 0xf4) {
            need = 3, hi = 0x8f;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < in.size()) {
            const auto c = static_cast<unsigned char>(in[j]);
            const bool ok = got == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xbf);
            if (!ok) break;
            ++j;
            ++got;
        }
        if (need > 0 && got == need) {
            out.append(in.substr(i, need + 1));
        } else {
            out.append(kReplacement);  // for the lead byte and the valid start that followed it
        }
        i = j;
    }
    return out;
}

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return lossy_utf8(name);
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
        if (out.size() >= kMaxExaminedFiles) return;
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) return;  // the end, or a directory that cannot be read further
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        const std::filesystem::path path = dir / std::string(raw);

        struct stat st {};
        const bool have_metadata = ::lstat(path.c_str(), &st) == 0;
        bool is_dir = false;
        if (entry->d_type != DT_UNKNOWN) {
            is_dir = entry->d_type == DT_DIR;
        } else if (have_metadata) {
            is_dir = S_ISDIR(st.st_mode);
        } else {
            continue;  // the type cannot be determined
        }

        if (is_dir) {
            if (descend) collect_files(path, filter, false, out);
            continue;
        }
        std::string name = lossy_utf8(raw);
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
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) keys.emplace_back(to_lower(files[i].name), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AttachableFile> sorted;
    sorted.reserve(std::min(files.size(), kMaxOfferedFiles));
    for (std::size_t k = 0; k < keys.size() && k < kMaxOfferedFiles; ++k) {
        sorted.push_back(std::move(files[keys[k].second]));
    }
    return sorted;
}

std::vector<AttachableFile> list_attachable_files(const std::filesystem::path& dir) {
    return list_files_sorted(dir, [](std::string_view) { return true; });
}

}  // namespace chat
