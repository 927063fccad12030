// The peers file as the program reads it: text up to the file's size limit, each line a ticket.
// What is kept must hold to the file's rules (distinct ids, not this copy's own, at most
// kMaxPeers) and every kept ticket must write back to a line that reads as the same ticket.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "peer_endpoint/address.h"
#include "replication/peers.h"

using namespace replication;

namespace {

constexpr std::string_view kOwnId =
    "1111111111111111111111111111111111111111111111111111111111111111";

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxPeersFileBytes) return 0;  // refused whole, unread
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TrustedPeers trusted = parse_peers(text, kOwnId);

    require(trusted.peers.size() <= kMaxPeers);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const PeersProblem& problem : trusted.problems) {
        require(problem.line >= 1 && problem.line <= lines && !problem.message.empty());
    }
    for (std::size_t i = 0; i < trusted.peers.size(); ++i) {
        const PeerTicket& peer = trusted.peers[i];
        require(peer.id != kOwnId && !peer.addrs.empty());
        for (std::size_t j = 0; j < i; ++j) require(trusted.peers[j].id != peer.id);
        const TrustedPeers again = parse_peers(ticket_text(peer), kOwnId);
        // A merged ticket can outgrow one line's limit; one that fits reads back whole.
        if (ticket_text(peer).size() <= peer_endpoint::kMaxEndpointAddrText) {
            require(again.peers.size() == 1 && again.peers[0] == peer);
        }
    }
    return 0;
}
