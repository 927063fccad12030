// How replication stands, for the window: the listed peers and the notices of refused changes.
// The replication running beside the window's store publishes here; the window reads it between
// frames. Process-wide; every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace replication {

enum class PeerLink : std::uint8_t {
    Connected,
    Connecting,  // listed, no connection yet since the start
    Away,        // listed, connected before, not now: see last_seen
};

struct PeerStatus {
    std::string id;
    PeerLink link = PeerLink::Connecting;
    // When this copy last heard from the peer, in seconds since the Unix epoch; 0: never.
    std::int64_t last_seen = 0;
    bool operator==(const PeerStatus&) const = default;
};

// "connected", "connecting" or "away".
const char* link_name(PeerLink link);

// A short text for the user: a peer's change was refused, and why.
struct Notice {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

struct StatusView {
    // Moves on with every change below.
    std::uint64_t revision = 0;
    bool replicating = false;
    std::vector<PeerStatus> peers;  // in id order
    std::vector<Notice> notices;    // the latest last, at most kKeptNotices
};

inline constexpr std::size_t kKeptNotices = 4;

// Replication runs with these listed peers as they stand now.
void publish_peers(std::vector<PeerStatus> peers);
// Tells the user something about a peer's changes (the newest notices are kept).
void post_notice(std::string text);
// Replication ended: nothing is listed, and the notices go.
void end_status();
StatusView status_view();
// The revision alone, to tell cheaply whether anything changed.
std::uint64_t status_revision();

}  // namespace replication
