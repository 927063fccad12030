// Who this copy replicates with, and how it tells others where to find it.
//
// A copy's sync ticket is its endpoint address in the call ticket's JSON form:
// {"addrs":["a.b.c.d:port","[v6]:port",...],"id":"<64 lower-case hex digits>"}. The id is the
// public key of the identity kept in the data directory ("sync-key"); the addresses are only
// where to look. Trust is explicit and mutual: the file "peers" in the data directory lists the
// tickets of the copies this one replicates with, one per line; blank lines and lines whose first
// character that is not white space is '#' are ignored. Without that file nothing is replicated
// and no socket is opened.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace replication {

inline constexpr std::string_view kSyncAlpn = "welm-chat-sync/0";
inline constexpr std::string_view kPeersFile = "peers";
inline constexpr std::string_view kIdentityKeyFile = "sync-key";

// At most this many peers are replicated with; the file is read up to this size.
inline constexpr std::size_t kMaxPeers = 64;
inline constexpr std::size_t kMaxPeersFileBytes = 1 << 20;

// A listed copy: its id, and the addresses where the transport may look for it.
struct PeerTicket {
    std::string id;
    std::vector<std::string> addrs;

    bool operator==(const PeerTicket&) const = default;
};

// A line of the peers file that was not used, and why.
struct PeersProblem {
    std::size_t line = 0;  // from 1
    std::string message;
    bool operator==(const PeersProblem&) const = default;
};

struct TrustedPeers {
    std::vector<PeerTicket> peers;  // distinct ids, in the order of the file
    std::vector<PeersProblem> problems;
};

// The tickets of `text`. A line that is no ticket is a problem, and so is this copy's own id
// ("this copy's own ticket"), a second line with an id already listed (its addresses are added
// to the first: "listed again; its addresses are added") and every peer past kMaxPeers.
TrustedPeers parse_peers(std::string_view text, std::string_view own_id);

// The peers file of `data_dir`: none when there is no such file. Errors: the file cannot be
// read, or it is larger than kMaxPeersFileBytes.
welm::Expected<std::optional<TrustedPeers>, std::string> read_peers_file(
    const std::filesystem::path& data_dir, std::string_view own_id);

// The ticket's one-line text.
std::string ticket_text(const PeerTicket& ticket);

}  // namespace replication
