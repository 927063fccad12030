/*
 * Finds, reads and parses the identity file, with a process-wide override that replaces the whole
 * load. load consults the override slot first, then the path from the environment, then parse.
 * ScopedLoadOverride fills and clears that same slot.
 */
#include "runtime_identity/unix.h"

#include <cstdlib>

#include "file_io/file_io.h"

namespace runtime_identity::unix {
namespace {

std::function<LoadResult()>& override_slot() {
    // A function-local static, created on first use; an empty function means no override is set.
    static std::function<LoadResult()> slot;
    return slot;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Both letter cases are accepted; anything else gives -1, which parse turns into an error.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view strip_cr(std::string_view line) {
    // Removes one trailing carriage return, so files with CRLF line ends parse too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

LoadResult fail(std::string message) { return welm::unexpected(LoadError{std::move(message)}); }

}  // namespace

std::optional<std::filesystem::path> identity_file_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME is treated like an unset one.
    if (xdg != nullptr && *xdg != '\0') {
        return std::filesystem::path(xdg) / "welm" / "runtime-identity";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / ".config" / "welm" / "runtime-identity";
    }
    return std::nullopt;
}

LoadResult parse(std::string_view contents) {
    const auto first_end = contents.find('\n');
    // Without a newline there is no second line, so a file holding only a name fails.
    if (first_end == std::string_view::npos) return fail("identity file has no value line");
    const std::string_view name = strip_cr(contents.substr(0, first_end));
    std::string_view rest = contents.substr(first_end + 1);
    const auto second_end = rest.find('\n');
    // When the value line has no newline, substr with npos takes the rest of the text.
    const std::string_view hex = strip_cr(rest.substr(0, second_end));
    // After the value only carriage returns and newlines may follow; e.g. a blank last line passes
    // and a third line fails.
    if (second_end != std::string_view::npos &&
        rest.substr(second_end + 1).find_first_not_of("\r\n") != std::string_view::npos) {
        return fail("identity file has trailing content");
    }
    if (hex.size() != 64) return fail("identity value is not 64 hexadecimal digits");
    Identity id;
    id.name = std::string(name);
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hex_value(hex[2 * i]);
        const int lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return fail("identity value is not 64 hexadecimal digits");
        // Each pair of digits gives one byte, high digit first; e.g. "aB" gives 0xab.
        id.value[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return id;
}

LoadResult load() {
    // The override is checked before the path, so tests never touch the real configuration.
    if (override_slot()) return override_slot()();
    const auto path = identity_file_path();
    if (!path) return fail("no configuration directory");
    const auto contents = file_io::read_file(*path);
    if (!contents) return fail("cannot read " + path->string());
    return parse(*contents);
}

ScopedLoadOverride::ScopedLoadOverride(std::function<LoadResult()> loader) {
    override_slot() = std::move(loader);
}

// The destructor clears the slot rather than restoring an earlier loader, so the end of an inner
// override removes an outer one too.
ScopedLoadOverride::~ScopedLoadOverride() { override_slot() = nullptr; }

}  // namespace runtime_identity::unix
