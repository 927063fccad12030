/*
 * Keeps one process-wide StatusView behind a mutex. Replication writes the peer list and notices
 * into it, and the window either copies the whole view out or reads only its revision to decide
 * whether anything changed. Every write that changes the view bumps the revision under the same
 * lock, so a reader never sees a new revision with old contents.
 */
#include "replication/status.h"

#include <mutex>
#include <utility>

namespace replication {

namespace {

struct Board {
    std::mutex mutex;
    StatusView view;
};

Board& board() {
    static Board* kept = new Board();  // never destroyed: callers may run during exit
    return *kept;
}

}  // namespace

const char* link_name(PeerLink link) {
    switch (link) {
        case PeerLink::Connected:
            return "connected";
        case PeerLink::Connecting:
            return "connecting";
        case PeerLink::Away:
            return "away";
    }
    // Reached only when link holds a value outside the three enumerators, for example one cast
    // from a number.
    return "connecting";
}

void publish_peers(std::vector<PeerStatus> peers) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    // Publishing the same list again while replicating returns without a new revision, so a window
    // polling status_revision does not redraw for nothing.
    if (b.view.replicating && b.view.peers == peers) return;
    b.view.replicating = true;
    b.view.peers = std::move(peers);
    ++b.view.revision;
}

void post_notice(std::string text) {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    b.view.notices.push_back(Notice{std::move(text), std::chrono::steady_clock::now()});
    // Only the newest kKeptNotices stay: with 4 kept and a fifth posted, the oldest is erased, and
    // the latest stays last.
    if (b.view.notices.size() > kKeptNotices)
        b.view.notices.erase(b.view.notices.begin(),
                             b.view.notices.end() - static_cast<std::ptrdiff_t>(kKeptNotices));
    ++b.view.revision;
}

void end_status() {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    b.view.replicating = false;
    b.view.peers.clear();
    b.view.notices.clear();
    ++b.view.revision;
}

StatusView status_view() {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    return b.view;
}

std::uint64_t status_revision() {
    Board& b = board();
    std::lock_guard lock(b.mutex);
    return b.view.revision;
}

}  // namespace replication
