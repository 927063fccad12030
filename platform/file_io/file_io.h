// Small file helpers: an owned descriptor, whole reads and writes that retry interrupted calls,
// kept files read safely whatever stands at their path, and the lock that gives one process a
// directory of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.h"

namespace file_io {

// Closes a file descriptor when it goes out of scope. A negative descriptor owns nothing.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;

    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded (a failed close can lose written data).
    bool close();

private:
    int fd_;
};

// Appends what `fd` holds up to its end, but never reads on once `out` holds more than `limit`
// bytes, so a file larger than `limit` is seen without being read to its end. False when a read
// fails (errno tells why).
bool read_up_to(int fd, std::uint64_t limit, std::vector<std::uint8_t>& out);

// Writes all of `bytes`. False when a write fails (errno tells why).
bool write_all(int fd, std::span<const std::uint8_t> bytes);

// Why a kept file was not read: `reason` says why ("it is a directory, not a regular file"),
// `message` names the path too ("cannot read <path>: <reason>"), ready for the user.
struct FileError {
    enum class Kind {
        Missing,     // nothing at the path (a dangling symbolic link included)
        NotRegular,  // a directory, FIFO, device or socket, or a link to one
        TooLarge,    // more bytes than the reader allows
        Unreadable,  // the system refused: permissions, I/O errors
    };
    Kind kind = Kind::Unreadable;
    std::string reason;
    std::string message;
};

// A regular file open for reading, with what the system said of it once it was open.
struct OpenedFile {
    Fd fd{-1};
    std::uint64_t size = 0;
    mode_t mode = 0;  // type and permission bits
};

// Opens the regular file at `path` for reading. Symbolic links are followed; whatever is not a
// regular file in the end is refused without being read, and a FIFO never blocks the open (it is
// opened non-blocking and checked on the descriptor, so a swap after a first look is caught).
welm::Expected<OpenedFile, FileError> open_regular(const std::filesystem::path& path);

// The whole of the regular file at `path` (open_regular), refused when it holds more than
// `max_bytes`: never more than that and one read's worth is read, even from a file that grows.
welm::Expected<std::vector<std::uint8_t>, FileError> read_regular(const std::filesystem::path& path,
                                                                 std::uint64_t max_bytes);

// What read_file reads at most unless told otherwise.
inline constexpr std::uint64_t kMaxSmallFileBytes = std::uint64_t{1} << 20;

// The whole of the regular file at `path` as text (read_regular); none when it is missing, not a
// regular file, larger than `max_bytes` or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::uint64_t max_bytes = kMaxSmallFileBytes);

// An exclusive claim on a directory, held while the object lives. It rests on flock(2) on a lock
// file in the directory, so the kernel drops it when the process ends, however it ends; the file
// holds the holder's process id for whoever finds the directory taken.
class DirectoryLock {
public:
    explicit DirectoryLock(Fd fd) : fd_(std::move(fd)) {}

private:
    Fd fd_;
};

struct LockError {
    // True when another process holds the lock; false when the lock could not be taken at all
    // (the directory cannot be made, the lock file cannot be opened or is no regular file).
    bool held = false;
    // The holder's process id, when its lock file tells it.
    std::optional<pid_t> holder;
    std::string message;
};

// Takes the lock file `name` in `dir` (made, with the directory, when missing) without waiting.
welm::Expected<DirectoryLock, LockError> lock_directory(const std::filesystem::path& dir,
                                                        std::string_view name = "lock");

}  // namespace file_io
