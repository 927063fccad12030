// Whole-file writes: a file is replaced all at once or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Whether `name` is the name write_creating_parent gives its temporary files for `path`: a dot,
// the file's name, ".tmp-" and ten lower-case letters and digits.
bool is_temporary_name(const std::filesystem::path& path, std::string_view name);

// Removes the temporary files that writes to `path` left behind when their process was killed:
// the regular files beside `path` whose names are temporary names of `path`, nothing else. For
// the start of a program, before it writes `path` again; returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace atomic_file
