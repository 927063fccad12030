// How replication with the listed copies stands, as the window shows it: a line per listed peer
// in the people panel, the same as a resource of the automation interface, and a short notice
// when a peer's change was refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "welm_actions/resource.h"
#include "replication/status.h"

namespace chat {

inline constexpr std::string_view kSyncResource = "chat.sync";
inline constexpr std::string_view kPeerResource = "chat.peer";
// A notice shows this long after it was posted.
inline constexpr std::chrono::seconds kNoticeShown{6};

struct PeerLine {
    std::string id;
    std::string short_id;  // the first 8 characters
    std::string state;     // "connected", "connecting" or "last seen …"
    bool connected = false;
};

// "connected", "connecting", or "last seen HH:MM" (with the day when it is not today), in local
// time; `now` in seconds since the epoch.
std::string peer_state_text(const replication::PeerStatus& peer, std::int64_t now);
std::vector<PeerLine> peer_lines(const replication::StatusView& status, std::int64_t now);

// The sidebar footer's line while this copy replicates: "1 of 2 copies connected".
std::string copies_summary(const replication::StatusView& status);

// "chat.sync": "Copies: n of m connected", with a child "chat.peer:<id>" per listed peer labelled
// "<short id> · <state>"; none while nothing replicates.
std::optional<welm_actions::Resource> sync_resource(const replication::StatusView& status,
                                                    std::int64_t now);

// The newest notice still shown at `now`.
std::optional<std::string> shown_notice(const replication::StatusView& status,
                                        std::chrono::steady_clock::time_point now);

}  // namespace chat
