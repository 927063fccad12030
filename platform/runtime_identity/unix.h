// The local peer identity of this user on this machine: a name and a 32-byte value.
//
// The identity is kept in a small text file, $XDG_CONFIG_HOME/welm/runtime-identity (else
// $HOME/.config/welm/runtime-identity): the first line is the name, the second line the value as
// 64 hexadecimal digits. A missing file or any other content is a failure; callers fall back to
// identities of their own.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "result/result.h"

#ifdef unix
#undef unix
#endif

namespace runtime_identity {

struct Identity {
    std::string name;
    std::array<std::uint8_t, 32> value{};
};

struct LoadError {
    std::string message;
};

namespace unix {

using LoadResult = welm::Expected<Identity, LoadError>;

// Loads the identity of the current user. Safe to call from any thread.
LoadResult load();

// Where load() looks: none when neither XDG_CONFIG_HOME nor HOME is set.
std::optional<std::filesystem::path> identity_file_path();

// Parses the contents of an identity file.
LoadResult parse(std::string_view contents);

// Replaces load() for the life of the object (tests use this to make the load succeed or fail
// without touching the user's configuration). Not thread-safe; overrides do not nest.
class ScopedLoadOverride {
public:
    explicit ScopedLoadOverride(std::function<LoadResult()> loader);
    ~ScopedLoadOverride();
    ScopedLoadOverride(const ScopedLoadOverride&) = delete;
    ScopedLoadOverride& operator=(const ScopedLoadOverride&) = delete;
};

}  // namespace unix
}  // namespace runtime_identity
