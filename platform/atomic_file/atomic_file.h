// Whole-file writes: a file is replaced all at once or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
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

}  // namespace atomic_file
