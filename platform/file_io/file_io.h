// Small file helpers: an owned descriptor, whole reads and writes that retry interrupted calls,
// and a whole file read into a string.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace file_io {

// Closes a file descriptor when it goes out of scope. A negative descriptor owns nothing.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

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

// The whole contents of the file at `path`; none when it cannot be opened or a read fails.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace file_io
