/*
 * Turns the text of a data directory's peers file into a list of distinct peer tickets, plus a
 * note for each line that was not used. read_peers_file loads the file with a size cap and treats
 * a missing file as no list at all, not as an error. parse_peers walks the text line by line,
 * parses each line as an endpoint address and folds a repeated id into its first entry.
 * ticket_text goes the other way, writing a ticket in its one-line JSON form.
 */
#include "replication/peers.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "file_io/file_io.h"
#include "peer_endpoint/address.h"

namespace replication {

namespace {

// Strips only spaces, tabs, carriage returns and line feeds from both ends, so a file with CRLF
// line ends yields the same lines as one with LF.
std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

TrustedPeers parse_peers(std::string_view text, std::string_view own_id) {
    TrustedPeers out;
    std::unordered_map<std::string, std::unordered_set<std::string>> merged;  // by id
    std::size_t line_number = 0;
    while (!text.empty()) {
        // Counted before any line is skipped, so blank and comment lines keep the reported numbers
        // equal to the file's own line numbers.
        ++line_number;
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // With no line feed left, substr(0, npos) took the rest as the last line and the text
        // becomes empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Because the line is trimmed first, a '#' after leading white space still marks a
        // comment.
        if (line.empty() || line.front() == '#') continue;

        auto ticket = peer_endpoint::parse_endpoint_addr(line);
        if (!ticket) {
            out.problems.push_back({line_number, ticket.error().message});
            continue;
        }
        if (ticket->id == own_id) {
            out.problems.push_back({line_number, "this copy's own ticket"});
            continue;
        }
        auto same = std::find_if(out.peers.begin(), out.peers.end(),
                                 [&](const PeerTicket& t) { return t.id == ticket->id; });
        if (same != out.peers.end()) {
            // A set per merged peer: a file of many lines for one id stays linear to read.
            auto [known, fresh] = merged.try_emplace(same->id);
            if (fresh) known->second.insert(same->addrs.begin(), same->addrs.end());
            for (std::string& addr : ticket->addrs) {
                if (known->second.insert(addr).second) same->addrs.push_back(std::move(addr));
            }
            // Repeats are merged before the cap is checked, so an id already listed still gains
            // addresses once kMaxPeers peers are held.
            out.problems.push_back({line_number, "listed again; its addresses are added"});
            continue;
        }
        if (out.peers.size() == kMaxPeers) {
            out.problems.push_back(
                {line_number, "more than " + std::to_string(kMaxPeers) + " peers; left out"});
            continue;
        }
        out.peers.push_back(PeerTicket{std::move(ticket->id), std::move(ticket->addrs)});
    }
    return out;
}

welm::Expected<std::optional<TrustedPeers>, std::string> read_peers_file(
    const std::filesystem::path& data_dir, std::string_view own_id) {
    const std::filesystem::path path = data_dir / kPeersFile;
    auto bytes = file_io::read_regular(path, kMaxPeersFileBytes);
    if (!bytes) {
        if (bytes.error().kind == file_io::FileError::Kind::Missing) {
            return std::optional<TrustedPeers>();
        }
        return welm::unexpected(std::move(bytes).error().message);
    }
    const std::string text(bytes->begin(), bytes->end());
    return std::optional<TrustedPeers>(parse_peers(text, own_id));
}

std::string ticket_text(const PeerTicket& ticket) {
    return peer_endpoint::endpoint_addr_to_json(peer_endpoint::EndpointAddr{ticket.id, ticket.addrs});
}

}  // namespace replication
