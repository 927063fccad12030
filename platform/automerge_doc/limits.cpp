/*
 * Turns the memory the machine reports as available into the limits for one load. memory_available
 * reads MemAvailable from /proc/meminfo, load_ceiling_for turns a byte count into a row ceiling
 * and an inflated-byte ceiling, and load_ceiling does this once per process and hands back that
 * same value on every later call.
 */
#include "automerge_doc/limits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace automerge_doc {
namespace {

// MemAvailable from /proc/meminfo, in bytes; none when it cannot be read.
std::optional<std::uint64_t> memory_available() {
    // Only the first 4096 bytes are read, so a MemAvailable line lying past them gives none.
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char buffer[4096];
    std::size_t used = 0;
    while (used < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + used, sizeof buffer - used);
        // An interrupted read is retried; any other error or end of file ends the loop with what
        // has been read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const std::string_view text(buffer, used);
    constexpr std::string_view kKey = "MemAvailable:";
    const std::size_t at = text.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t p = at + kKey.size();
    while (p < text.size() && text[p] == ' ') ++p;
    std::uint64_t kib = 0;
    const auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), kib);
    if (ec != std::errc{} || end == text.data() + p) return std::nullopt;
    // A reading above 2^53 bytes is treated as unreadable, which also keeps the multiplication by
    // 1024 from overflowing.
    if (kib > (std::uint64_t{1} << 53) / 1024) return std::nullopt;
    return kib * 1024;
}

}  // namespace

// For example, 16 GiB available gives a half share of 8 GiB, which lies inside [2 GiB, 64 GiB].
// That yields 8 GiB / 256 = 33,554,432 rows and 2 GiB of inflated bytes. Zero available clamps the
// budget up to the 2 GiB floor.
LoadCeiling load_ceiling_for(std::uint64_t available) {
    const std::uint64_t budget =
        std::clamp(available / kLoadMemoryShare, kLoadMemoryFloor, kLoadMemoryCap);
    LoadCeiling c;
    c.rows = static_cast<std::size_t>(budget / kBytesPerLoadedRow);
    // Inflated bytes are held only while their chunk is read.
    c.inflated = static_cast<std::size_t>(budget / 4);
    return c;
}

LoadCeiling load_ceiling() {
    // The function-local static is computed on the first call only, so later calls keep that value
    // even as memory changes. An unreadable meminfo counts as 0, which gives the floor.
    static const LoadCeiling ceiling = load_ceiling_for(memory_available().value_or(0));
    return ceiling;
}

}  // namespace automerge_doc
