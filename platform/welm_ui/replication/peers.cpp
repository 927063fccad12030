/*
 * Parses the peers file of a data directory into sync tickets plus per-line problems.
 * read_peers_file checks the path, reads up to a size cap and passes the text to parse_peers.
 * parse_peers reads one line at a time and skips blank and '#' lines. It reports lines naming this
 * copy, repeats and lines past the peer cap instead of failing the whole file. Repeats of a kept
 * id merge their addresses into the first entry for that id.
 */
#include "welm_ui/replication/peers.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace welm_ui::replication {

namespace {

// Strips spaces, tabs, CR and LF, so CRLF files parse like LF ones and an all-whitespace line
// becomes empty and is skipped.
std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

TrustedPeers parse_peers(std::string_view text, std::string_view own_id) {
    TrustedPeers out;
    // Address sets exist only for ids listed more than once, created on the first repeat.
    std::unordered_map<std::string, std::unordered_set<std::string>> merged;  // by id
    std::size_t line_number = 0;
    while (!text.empty()) {
        // Counted before the skip checks, so blank and comment lines still advance it and reported
        // numbers match the file, starting at 1.
        ++line_number;
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // With no newline left, the rest is the last line; a trailing newline also ends the loop
        // without an extra empty line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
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
                                 [&](const SyncTicket& t) { return t.id == ticket->id; });
        if (same != out.peers.end()) {
            // A set per merged peer: a file of many lines for one id stays linear to read.
            auto [known, fresh] = merged.try_emplace(same->id);
            // Seeds the set with the addresses already kept, so they are not appended twice: kept
            // [a,b] plus a repeat [b,c] gives [a,b,c].
            if (fresh) known->second.insert(same->addrs.begin(), same->addrs.end());
            for (std::string& addr : ticket->addrs) {
                if (known->second.insert(addr).second) same->addrs.push_back(std::move(addr));
            }
            out.problems.push_back({line_number, "listed again; its addresses are added"});
            continue;
        }
        // Counts distinct peers only; repeats of a kept id still merge when the list is full.
        if (out.peers.size() == kMaxPeers) {
            out.problems.push_back(
                {line_number, "more than " + std::to_string(kMaxPeers) + " peers; left out"});
            continue;
        }
        out.peers.push_back(std::move(*ticket));
    }
    return out;
}

welm::Expected<std::optional<TrustedPeers>, std::string> read_peers_file(
    const std::filesystem::path& data_dir, std::string_view own_id) {
    const std::filesystem::path path = data_dir / kPeersFile;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec && status.type() != std::filesystem::file_type::not_found) {
        return welm::unexpected("cannot look at " + path.string() + ": " + ec.message());
    }
    // No file yields an empty optional, which differs from a file that lists no peers.
    if (!std::filesystem::exists(status)) return std::optional<TrustedPeers>();
    if (!std::filesystem::is_regular_file(status)) {
        return welm::unexpected(path.string() + " is not a file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return welm::unexpected("cannot read " + path.string());
    // Reads one byte past the cap, so a file exactly at the cap passes and a longer one is caught
    // by the size check below.
    std::string text(kMaxPeersFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return welm::unexpected("cannot read " + path.string());
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPeersFileBytes) {
        return welm::unexpected(path.string() + " is larger than " +
                                std::to_string(kMaxPeersFileBytes) + " bytes");
    }
    return std::optional<TrustedPeers>(parse_peers(text, own_id));
}

std::string ticket_text(const SyncTicket& ticket) {
    return peer_endpoint::endpoint_addr_to_json(ticket);
}

}  // namespace welm_ui::replication
