#include "attachments/workers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "file_io/file_io.h"
#include "ostra/blobstore.h"

namespace chat {
namespace {

// The whole file, but never more than `limit` + 1 bytes, so a file that grew past the limit is
// seen without being read to its end. None when reading fails.
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path,
                                                   std::uint64_t expected,
                                                   std::uint64_t limit) {
    // Non-blocking: should the path have become a pipe since it was checked, opening it does not
    // wait for a writer.
    file_io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::min(expected, limit + 1)));
    if (!file_io::read_up_to(fd.get(), limit, bytes)) return std::nullopt;
    return bytes;
}

// The path the kernel keeps for an open descriptor: the file's real place, every symbolic link
// and ".." already resolved. None when it cannot be told.
std::optional<std::string> real_path_of(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || target[0] != '/')
        return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

bool is_inside(std::string_view path, std::string_view dir) {
    if (dir == "/") return true;
    return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

// Why the file open as `fd` may not be imported from `dir`; none when its real place lies inside.
std::optional<std::string> confinement_error(int fd, const std::filesystem::path& dir) {
    const file_io::Fd dir_handle(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::optional<std::string> real_dir =
        dir_handle.get() < 0 ? std::nullopt : real_path_of(dir_handle.get());
    if (!real_dir) return "workspace is unavailable";
    const std::optional<std::string> real_file = fd < 0 ? std::nullopt : real_path_of(fd);
    if (!real_file) return "file is unavailable";
    if (!is_inside(*real_file, *real_dir)) return "file is outside the attachment directory";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> attachment_import_refusal(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& confine_to) {
    const file_io::Fd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (handle.get() < 0) return std::string("file is unavailable");
    if (confine_to) {
        if (auto refused = confinement_error(handle.get(), *confine_to)) return refused;
    }
    const std::string through = "/proc/self/fd/" + std::to_string(handle.get());
    struct stat st {};
    if (::stat(through.c_str(), &st) != 0) return std::string("file is unavailable");
    if (!S_ISREG(st.st_mode)) return std::string("file is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxAttachmentBytes) {
        return std::string("file exceeds 32 MiB");
    }
    if (st.st_size == 0) return std::string("file is empty");
    if (::access(through.c_str(), R_OK) != 0) return std::string("file cannot be read");
    return std::nullopt;
}

namespace {

welm::Expected<ImportedFile, std::string> import_file(
    const std::filesystem::path& requested,
    const std::optional<std::filesystem::path>& confine_to) {
    using welm::unexpected;
    // Confined, the name is resolved once: the file is opened without reading rights (nothing a
    // device or a pipe would notice), its real place checked, and every step below reaches that
    // very file through its descriptor.
    std::optional<file_io::Fd> confined;
    std::filesystem::path path = requested;
    if (confine_to) {
        confined.emplace(::open(requested.c_str(), O_PATH | O_CLOEXEC));
        if (auto refused = confinement_error(confined->get(), *confine_to)) {
            return unexpected(std::move(*refused));
        }
        path = "/proc/self/fd/" + std::to_string(confined->get());
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return unexpected(std::string("file is unavailable"));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxAttachmentBytes) {
        return unexpected(std::string("file is not shareable or exceeds 32 MiB"));
    }
    auto bytes = read_file(path, static_cast<std::uint64_t>(st.st_size), kMaxAttachmentBytes);
    if (!bytes) return unexpected(std::string("could not read file"));
    if (bytes->empty()) return unexpected(std::string("file is empty"));
    if (bytes->size() > kMaxAttachmentBytes) return unexpected(std::string("file exceeds 32 MiB"));

    ImportedFile file;
    file.name = file_name_text(requested).value_or("file");
    file.size = bytes->size();
    if (const auto dims = ostra::blobstore::sniff(*bytes)) {
        file.width = dims->width;
        file.height = dims->height;
    }
    auto blob = ostra::blobstore::put(*bytes);
    if (!blob) return unexpected(std::string("shared content store refused the attachment"));
    auto stored = ostra::blobstore::get(*blob);
    if (!stored || !stored->has_value() || **stored != *bytes) {
        return unexpected(std::string("shared byte verification failed"));
    }
    file.blob = std::move(*blob);
    file.is_video = is_video_extension(file.name);
    return file;
}

}  // namespace

void list_workspace_files_worker(welm::Sender<ListingResult> results, std::filesystem::path dir,
                                 std::uint64_t request) {
    ListingResult result{request, {}};
    if (DIR* handle = ::opendir(dir.c_str())) {
        ::closedir(handle);
        result.files = list_attachable_files(dir);
    } else {
        result.files = welm::unexpected(std::string("workspace is unavailable"));
    }
    results.send(std::move(result));  // dropped when the app is gone
}

void import_attachment_worker(welm::Sender<ImportResult> results, std::filesystem::path path,
                              std::uint64_t request,
                              std::optional<std::filesystem::path> confine_to) {
    // Dropped when the app is gone.
    results.send(ImportResult{request, import_file(path, confine_to)});
}

bool start_listing_worker(const welm::Sender<ListingResult>& results, std::filesystem::path dir,
                          std::uint64_t request) {
    try {
        std::thread(list_workspace_files_worker, results, std::move(dir), request).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

AttachmentImportState::AttachmentImportState() {
    auto [tx, rx] = welm::bounded_channel<ImportResult>(1);
    import_results_tx = std::move(tx);
    import_results = std::move(rx);
}

bool start_attachment_import(AttachmentImportState& app, bool write_permitted,
                             std::string_view author, std::string_view channel,
                             const std::filesystem::path& path,
                             std::optional<std::filesystem::path> confine_to) {
    if (!write_permitted) return false;
    if (app.pending_import) return false;
    if (app.import_counter == std::numeric_limits<std::uint64_t>::max()) {
        app.attachment_status = "Attachment import unavailable: request counter exhausted";
        return false;
    }
    const std::uint64_t request = app.import_counter++;
    auto previous_status = std::exchange(app.attachment_status, "Preparing attachment\u2026");
    app.pending_import = PendingImport{std::string(channel), std::string(author), request};
    try {
        std::thread(import_attachment_worker, app.import_results_tx, path, request,
                    std::move(confine_to))
            .detach();
        return true;
    } catch (const std::system_error&) {
        // No worker means no result would ever end the pending import: take it back.
        app.pending_import.reset();
        app.attachment_status = std::move(previous_status);
        app.import_counter = request;
        return false;
    }
}

}  // namespace chat
