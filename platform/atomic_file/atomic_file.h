// Whole-file writes: a file is replaced all at once or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "result/result.h"

namespace atomic_file {

struct Error {
    std::string message;  // what failed, the path, and the system's description
    std::error_code code;
};

template <class T>
using Result = welm::Expected<T, Error>;

// Writes `bytes` to `path`, creating missing parent directories. The bytes go to a new
// temporary file beside `path`, which is flushed to disk and then renamed over `path`, and the
// directory is flushed after the rename: readers see the old file or the new one, never a part,
// also after a crash. On failure `path` is left as it was and the temporary file is removed (a
// failure to flush the directory comes after the rename: the new file is in place).
Result<void> write_creating_parent(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// The same, with the file's permission bits set to exactly `mode` (0600 for a file only its
// owner may read), whatever the process's umask.
Result<void> write_creating_parent(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes,
                                   std::filesystem::perms mode);

// A replacement of a file written in parts, for a writer that learns the last of the bytes only
// after the first are written: they go to a new temporary file beside the file, and commit()
// flushes it and renames it over the file, then flushes the directory, as write_creating_parent
// does in one call. Until commit() the file is untouched; a replacement dropped before it was
// committed (or whose commit failed before the rename) removes its temporary file.
class Replacement {
public:
    // Creates the temporary file for `path` (and `path`'s missing parent directories); with
    // `mode`, its permission bits are exactly those.
    static Result<Replacement> begin(const std::filesystem::path& path,
                                     std::optional<std::filesystem::perms> mode = std::nullopt);
    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // Adds `bytes` at the end of the temporary file.
    Result<void> write(std::span<const std::uint8_t> bytes);
    // Flushes what was written so far to disk (commit() flushes too; this lets the bulk of the
    // flushing happen before a moment that must be short).
    Result<void> flush();
    // Puts the written bytes in place of the file. A failure to flush the directory comes after
    // the rename: the new file is in place then (in_place()).
    Result<void> commit();

    const std::filesystem::path& temporary() const { return temp_; }
    // Whether the written bytes took the place of the file: after a commit that succeeded, or
    // that failed only in flushing the directory.
    bool in_place() const { return in_place_; }

private:
    Replacement(std::filesystem::path path, std::filesystem::path temp, int fd)
        : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}
    welm::Unexpected<Error> abandon(const std::string& what, int err);

    std::filesystem::path path_;
    std::filesystem::path temp_;
    int fd_ = -1;  // -1 once committed or abandoned
    bool in_place_ = false;
};

// Whether `name` is the name write_creating_parent gives its temporary files for `path`: a dot,
// the file's name, ".tmp-" and ten lower-case letters and digits.
bool is_temporary_name(const std::filesystem::path& path, std::string_view name);

// Removes the temporary files that writes to `path` left behind when their process was killed:
// the regular files beside `path` whose names are temporary names of `path`, nothing else. For
// the start of a program, before it writes `path` again; returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace atomic_file
