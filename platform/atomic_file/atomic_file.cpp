/*
 * Replaces whole files through a temporary file. Replacement::begin creates a uniquely named file
 * beside the target with O_EXCL, write appends to it, and commit fsyncs it, closes it, renames it
 * over the target and fsyncs the directory. The descriptor fd_ is the state the methods share:
 * each of them refuses to act once fd_ is -1, while abandon, the destructor and commit's failure
 * paths close it and unlink the temporary, so a failure before the rename leaves the target as it
 * was. write_file chains begin, write and commit for the two write_creating_parent overloads.
 * is_temporary_name and remove_stale_temporaries find and delete temporaries left by processes
 * that died mid-write.
 */
#include "atomic_file/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <utility>

#include "file_io/file_io.h"

namespace atomic_file {
namespace {

// Builds a message from what, the path and the errno text, and keeps errno as a generic error_code
// so callers can compare it with std::errc.
Error system_error(const std::string& what, const std::filesystem::path& path, int err) {
    std::error_code code(err, std::generic_category());
    return Error{what + " " + path.string() + ": " + code.message(), code};
}

// A temporary name is a dot, the target's name, this mark and kSuffixLength characters;
// is_temporary_name checks exactly this shape, so the two must change together.
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kSuffixLength = 10;

std::string random_suffix() {
    // One generator per thread, seeded once from random_device mixed with the process id, so
    // concurrent writers rarely pick the same name; begin retries whenever one is taken.
    static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                            static_cast<std::uint64_t>(::getpid()) << 20};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s(kSuffixLength, '0');
    // Each character is one of the 36 digits and lower-case letters, the same set
    // is_temporary_name accepts.
    for (char& c : s) c = digits[rng() % 36];
    return s;
}

Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        std::optional<std::filesystem::perms> mode) {
    auto replacement = Replacement::begin(path, mode);
    if (!replacement) return welm::unexpected(std::move(replacement).error());
    // A failed write has already abandoned the temporary; its Result is returned as is, keeping
    // the message.
    if (auto written = replacement->write(bytes); !written) return written;
    return replacement->commit();
}

}  // namespace

Result<Replacement> Replacement::begin(const std::filesystem::path& path,
                                       std::optional<std::filesystem::perms> mode) {
    // An empty path, or one ending in a separator, has no file name to put a temporary beside, so
    // it is refused with invalid_argument before anything is created.
    if (path.empty() || !path.has_filename()) {
        return welm::unexpected(Error{"cannot write to an empty or directory path '" + path.string() + "'",
                                      std::make_error_code(std::errc::invalid_argument)});
    }
    const std::filesystem::path parent = path.parent_path();
    // A bare file name has an empty parent and goes in the working directory; otherwise missing
    // directories are created, and an existing one is not an error.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return welm::unexpected(Error{"cannot create directory " + parent.string() + ": " + ec.message(), ec});
    }

    std::filesystem::path temp;
    int fd = -1;
    // Without mode the file is opened 0666 and the umask trims it as usual; with mode only the
    // permission bits are kept, and fchmod below sets them exactly, since open's mode is itself
    // masked by the umask.
    const ::mode_t bits = mode ? static_cast<::mode_t>(*mode & std::filesystem::perms::mask) : 0666;
    // O_EXCL makes open fail with EEXIST rather than reuse a name another writer holds; a taken
    // name is retried with a fresh suffix up to 100 times, and any other error ends the loop at
    // once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path;
        temp.replace_filename("." + path.filename().string() + std::string(kTemporaryMark) + random_suffix());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
        if (fd < 0 && errno != EEXIST) return welm::unexpected(system_error("cannot create", temp, errno));
    }
    if (fd < 0) return welm::unexpected(system_error("cannot create", temp, EEXIST));
    // From here the Replacement owns fd, so any early return closes and unlinks the temporary.
    Replacement replacement(path, temp, fd);
    if (mode && ::fchmod(fd, bits) != 0) return replacement.abandon("cannot set the permissions of", errno);
    return replacement;
}

// The moved-from object is left with fd -1, so its destructor and methods no longer touch the file
// now owned here.
Replacement::Replacement(Replacement&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      in_place_(other.in_place_) {}

// A Replacement still holding its descriptor was neither committed nor abandoned: the temporary is
// removed and the target stays as it was.
Replacement::~Replacement() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

// Cleans up at most once: with fd_ set to -1 the destructor and later calls skip the file. The
// error it returns names the temporary.
welm::Unexpected<Error> Replacement::abandon(const std::string& what, int err) {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
        fd_ = -1;
    }
    return welm::unexpected(system_error(what, temp_, err));
}

Result<void> Replacement::write(std::span<const std::uint8_t> bytes) {
    // After a commit or an abandon, every call fails with EBADF and nothing is written.
    if (fd_ < 0) return welm::unexpected(system_error("cannot write", temp_, EBADF));
    if (!file_io::write_all(fd_, bytes)) return abandon("cannot write", errno);
    return {};
}

Result<void> Replacement::flush() {
    if (fd_ < 0) return welm::unexpected(system_error("cannot flush", temp_, EBADF));
    // Unlike commit, flush keeps the descriptor open, so writing can continue afterwards.
    if (::fsync(fd_) != 0) return abandon("cannot flush", errno);
    return {};
}

Result<void> Replacement::commit() {
    if (fd_ < 0) return welm::unexpected(system_error("cannot replace", path_, EBADF));
    // The data is flushed before the rename so the target's name never points at contents that
    // have not reached the disk.
    if (::fsync(fd_) != 0) return abandon("cannot flush", errno);
    const int closed = ::close(fd_);
    // errno is saved at once, before the unlink on the failure path can change it.
    const int close_err = errno;
    // fd_ is cleared before any return, so neither a later call nor the destructor closes the
    // descriptor again.
    fd_ = -1;
    if (closed != 0) {
        ::unlink(temp_.c_str());
        return welm::unexpected(system_error("cannot close", temp_, close_err));
    }
    // fd_ is already -1, so the destructor would no longer remove the temporary; it is unlinked
    // here, and the target is unchanged.
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp_.c_str());
        return welm::unexpected(system_error("cannot replace", path_, err));
    }
    // Set right after the rename, so an error from the directory flush still leaves in_place()
    // true.
    in_place_ = true;
    // The rename itself reaches the disk with the directory.
    const std::filesystem::path parent = path_.parent_path();
    // A bare file name lives in the working directory, so "." is the directory flushed.
    const std::filesystem::path dir = parent.empty() ? std::filesystem::path(".") : parent;
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return welm::unexpected(system_error("cannot open directory", dir, errno));
    const int synced = ::fsync(dir_fd);
    const int err = errno;
    ::close(dir_fd);
    // Some file systems cannot flush a directory at all; the file is in place either way.
    if (synced != 0 && err != EINVAL && err != EROFS) return welm::unexpected(system_error("cannot flush directory", dir, err));
    return {};
}

Result<void> write_creating_parent(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes) {
    return write_file(path, bytes, std::nullopt);
}

Result<void> write_creating_parent(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes,
                                   std::filesystem::perms mode) {
    return write_file(path, bytes, mode);
}

// Accepts only the exact shape begin produces: for "data.db", ".data.db.tmp-" followed by ten
// characters from 0-9 and a-z; any other length or character means some other file.
bool is_temporary_name(const std::filesystem::path& path, std::string_view name) {
    const std::string prefix = "." + path.filename().string() + std::string(kTemporaryMark);
    if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix)) return false;
    for (char c : name.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::size_t removed = 0;
    std::error_code ec;
    // An error while listing the directory stops the scan quietly; whatever was removed by then is
    // counted.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (!is_temporary_name(path, entry.filename().string())) continue;
        std::error_code type_ec;
        // symlink_status does not follow links, so a link or a directory with a matching name is
        // skipped and only regular files are deleted.
        if (!fs::is_regular_file(fs::symlink_status(entry, type_ec))) continue;
        std::error_code remove_ec;
        // A file that cannot be removed is passed over rather than failing the call.
        if (fs::remove(entry, remove_ec)) ++removed;
    }
    return removed;
}

}  // namespace atomic_file
