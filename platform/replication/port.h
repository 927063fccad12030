// The UDP port of a copy's sync endpoint. It is part of the copy's sync ticket, so it is picked
// once and kept in the data directory: the ticket stays valid across restarts, and two copies on
// one machine (two data directories) never pick the same port while both run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace replication {

inline constexpr std::string_view kPortFile = "sync-port";
// Overrides the kept port (not written anywhere).
inline constexpr std::string_view kPortVariable = "WELM_SYNC_PORT";
// A kept file longer than this holds no port.
inline constexpr std::size_t kMaxPortFileBytes = 16;

// A port number from 1 to 65535 in decimal, at most 5 digits, with trailing line ends and spaces
// allowed; none for anything else.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The port: `override_value` (the variable's value, when set), which must be a number from 1 to
// 65535; else the one kept in "sync-port" of `data_dir`; else a port that is free now, written
// there first (whole, with missing directories made). Errors: "WELM_SYNC_PORT is not a port
// number", "<file> does not hold a port number", a file that cannot be read or written.
welm::Expected<std::uint16_t, std::string> sync_port(
    const std::filesystem::path& data_dir, const std::optional<std::string>& override_value);

// A UDP port on which both the IPv6 and the IPv4 wildcard address can be bound right now; 0
// when none was found.
std::uint16_t pick_free_udp_port();

}  // namespace replication
