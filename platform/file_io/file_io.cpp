/*
 * Reads regular files with a size cap and locks directories for one process, reporting failures as
 * FileError or LockError values that carry a ready-made message. open_regular checks the path,
 * opens it, then checks the descriptor. read_regular builds on open_regular and read_up_to, and
 * read_file drops the error for callers that only need the text. lock_directory takes an flock on
 * a lock file inside the directory and hands the open descriptor to the returned DirectoryLock.
 */
#include "file_io/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace file_io {
namespace {

namespace fs = std::filesystem;

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

welm::Unexpected<FileError> file_error(FileError::Kind kind, const fs::path& path,
                                       std::string reason) {
    // The reason is stored on its own as well as inside the full message "cannot read <path>:
    // <reason>".
    std::string message = "cannot read " + path.string() + ": " + reason;
    return welm::unexpected(FileError{kind, std::move(reason), std::move(message)});
}

welm::Unexpected<FileError> system_error(const fs::path& path, int err) {
    // Only these two codes count as Missing; every other errno becomes Unreadable with the
    // system's text.
    if (err == ENOENT || err == ENOTDIR) {
        return file_error(FileError::Kind::Missing, path, "it does not exist");
    }
    return file_error(FileError::Kind::Unreadable, path, std::strerror(err));
}

welm::Unexpected<FileError> not_regular(const fs::path& path, mode_t mode) {
    return file_error(FileError::Kind::NotRegular, path,
                      "it is " + kind_of(mode) + ", not a regular file");
}

welm::Unexpected<FileError> too_large(const fs::path& path, std::uint64_t max_bytes) {
    return file_error(FileError::Kind::TooLarge, path,
                      "it is larger than " + std::to_string(max_bytes) + " bytes");
}

// The process id a lock file holds; none when it holds none.
std::optional<pid_t> holder_of(int fd) {
    char text[24] = {};
    // At most 23 bytes are read, so text stays null-terminated.
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    long pid = 0;
    const auto [end, ec] = std::from_chars(text, text + n, pid);
    // Accepts "1234" or "1234\n..." and rejects empty text, "12ab", "0" and negative ids.
    if (ec != std::errc() || end == text || pid <= 0 || (end != text + n && *end != '\n')) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool Fd::close() {
    // fd_ is cleared before closing, so a second close or the destructor never closes the same
    // number twice. Nothing to close counts as success.
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool read_up_to(int fd, std::uint64_t limit, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> chunk(1 << 16);
    // The loop stops as soon as out holds more than limit bytes, so the caller can tell an
    // oversized read without reading everything. With limit 10 and a 100-byte file, one read takes
    // all 100 bytes and the loop ends.
    while (out.size() <= limit) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            // An interrupted call is retried, not treated as a failure.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
    return true;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write is resumed from where it stopped.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

welm::Expected<OpenedFile, FileError> open_regular(const fs::path& path) {
    // A first look spares devices even the open; the look at the descriptor is the one that counts.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return system_error(path, errno);
    if (!S_ISREG(before.st_mode)) return not_regular(path, before.st_mode);
    OpenedFile file;
    // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the stat.
    file.fd = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd.get() < 0) return system_error(path, errno);
    struct stat info {};
    if (::fstat(file.fd.get(), &info) != 0) return system_error(path, errno);
    if (!S_ISREG(info.st_mode)) return not_regular(path, info.st_mode);
    file.size = static_cast<std::uint64_t>(info.st_size);
    file.mode = info.st_mode;
    return file;
}

welm::Expected<std::vector<std::uint8_t>, FileError> read_regular(const fs::path& path,
                                                                 std::uint64_t max_bytes) {
    auto file = open_regular(path);
    if (!file) return welm::unexpected(std::move(file).error());
    // Too large by its reported size, so nothing is read.
    if (file->size > max_bytes) {
        return too_large(path, max_bytes);
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(file->size));
    if (!read_up_to(file->fd.get(), max_bytes, bytes)) return system_error(path, errno);
    // Checked again because the file can grow after fstat.
    if (bytes.size() > max_bytes) {
        return too_large(path, max_bytes);
    }
    return bytes;
}

std::optional<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
    auto bytes = read_regular(path, max_bytes);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

welm::Expected<DirectoryLock, LockError> lock_directory(const fs::path& dir, std::string_view name) {
    const fs::path path = dir / name;
    // Every refusal carries false and no holder; only a lock held by someone else carries true and
    // the holder's id.
    const auto refused = [&](const std::string& why) {
        return welm::unexpected(LockError{false, std::nullopt, "cannot lock " + path.string() + ": " + why});
    };
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return refused(ec.message());
    // Not through a symbolic link: the lock file is this directory's own.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) return refused(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return refused(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return refused("it is " + kind_of(info.st_mode) + ", not a regular file");
    // Retried on EINTR. EWOULDBLOCK means another descriptor holds the lock; any other error is a
    // refusal.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return refused(std::strerror(errno));
        return welm::unexpected(LockError{true, holder_of(fd.get()),
                                          dir.string() + " is in use by another process"});
    }
    // The holder's id, for whoever finds the directory taken. A lock file that cannot say it
    // still locks.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The id is written from offset 0 after truncation, so a longer old id leaves no tail. A
    // failed write is ignored because the flock is what locks.
    if (::ftruncate(fd.get(), 0) == 0) {
        const ssize_t written = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
        (void)written;
    }
    // The lock lasts as long as this descriptor stays open inside the DirectoryLock.
    return DirectoryLock(std::move(fd));
}

}  // namespace file_io
