/*
 * Turns a replication status view into what the window shows: a state text per peer, peer lines, a
 * footer summary, a resource tree for automation and the current notice. peer_lines builds on
 * peer_state_text and sync_resource on peer_lines, so they agree on each peer's text;
 * copies_summary counts the peers itself. Nothing is kept between calls, and the caller supplies
 * the time.
 */
#include "app/sync_status.h"

#include <time.h>

#include <array>
#include <utility>

namespace chat {

namespace R = replication;

std::string peer_state_text(const R::PeerStatus& peer, std::int64_t now) {
    if (peer.link == R::PeerLink::Connected) return "connected";
    // A peer never seen (last_seen zero or negative) reads as connecting; otherwise the time is
    // shown in local time, e.g. 14:05 on the same day as now, with the day and month added on
    // other days.
    if (peer.link == R::PeerLink::Connecting || peer.last_seen <= 0) return "connecting";
    const time_t seen = static_cast<time_t>(peer.last_seen);
    const time_t today = static_cast<time_t>(now);
    tm seen_tm{};
    tm today_tm{};
    // A time that cannot be converted reads "away".
    if (localtime_r(&seen, &seen_tm) == nullptr || localtime_r(&today, &today_tm) == nullptr) return "away";
    const bool same_day = seen_tm.tm_year == today_tm.tm_year && seen_tm.tm_yday == today_tm.tm_yday;
    std::array<char, 32> text{};
    // strftime returns 0 when the text does not fit the 32 bytes, which leaves just "last seen ".
    const std::size_t n = strftime(text.data(), text.size(), same_day ? "%H:%M" : "%d %b %H:%M", &seen_tm);
    return "last seen " + std::string(text.data(), n);
}

std::vector<PeerLine> peer_lines(const R::StatusView& status, std::int64_t now) {
    std::vector<PeerLine> lines;
    if (!status.replicating) return lines;
    lines.reserve(status.peers.size());
    for (const R::PeerStatus& peer : status.peers) {
        // substr keeps at most the first 8 characters and keeps a shorter id whole.
        lines.push_back(PeerLine{peer.id, peer.id.substr(0, 8), peer_state_text(peer, now),
                                 peer.link == R::PeerLink::Connected});
    }
    return lines;
}

std::string copies_summary(const R::StatusView& status) {
    std::size_t connected = 0;
    // Counts connected peers even while nothing replicates, unlike sync_resource, which returns
    // nothing then.
    for (const R::PeerStatus& peer : status.peers) connected += peer.link == R::PeerLink::Connected ? 1 : 0;
    return std::to_string(connected) + " of " + std::to_string(status.peers.size()) +
           (status.peers.size() == 1 ? " copy" : " copies") + " connected";
}

std::optional<welm_actions::Resource> sync_resource(const R::StatusView& status, std::int64_t now) {
    if (!status.replicating) return std::nullopt;
    const std::vector<PeerLine> lines = peer_lines(status, now);
    std::size_t connected = 0;
    for (const PeerLine& line : lines) connected += line.connected ? 1 : 0;
    welm_actions::Resource resource{std::string(kSyncResource), std::string(kSyncResource),
                                    "Copies: " + std::to_string(connected) + " of " +
                                        std::to_string(lines.size()) + " connected"};
    for (const PeerLine& line : lines) {
        resource = std::move(resource).with_child(welm_actions::Resource(
            std::string(kPeerResource) + ":" + line.id, std::string(kPeerResource),
            line.short_id + " \xC2\xB7 " + line.state));
    }
    return resource;
}

std::optional<std::string> shown_notice(const R::StatusView& status, std::chrono::steady_clock::time_point now) {
    if (status.notices.empty()) return std::nullopt;
    const R::Notice& newest = status.notices.back();
    // A notice exactly kNoticeShown old is hidden, and only the newest, the last in the list, is
    // considered.
    if (now - newest.at >= kNoticeShown) return std::nullopt;
    return newest.text;
}

}  // namespace chat
