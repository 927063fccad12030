/*
 * Reads and writes peer endpoint addresses. parse_socket_addr accepts "host:port" with a literal
 * IPv4 host or a bracketed IPv6 host, and parse_endpoint_addr uses it to filter the "addrs" list
 * of a JSON object whose "id" must pass is_endpoint_id. endpoint_addr_to_json writes the same two
 * members back. local_socket_addresses lists the "host:port" strings a listener on a given host
 * can be reached at, in the text form parse_socket_addr accepts.
 */
#include "peer_endpoint/address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include <charconv>

#include "json_records/reader.h"
#include "json_records/writer.h"

namespace peer_endpoint {

// Only 0-9 and a-f pass, so an upper-case digit fails.
bool is_endpoint_id(std::string_view id) {
    if (id.size() != kEndpointIdDigits) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
    // The last colon splits, so "[::1]:8080" gives host "[::1]". An unbracketed "::1:80" gives
    // host "::1", which then fails as IPv4.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);

    unsigned port = 0;
    // At most 5 digits. Leading zeros pass ("00080" is 80), while a sign fails in from_chars.
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole text must be digits: "80x" stops at 'x' and is refused.
    if (ec != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
    if (port == 0 || port > 65535) return std::nullopt;

    // Brackets count only at both ends, so "[::1" is tried as IPv4 and fails.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    // A NUL-terminated copy for inet_pton. The returned host has no brackets: "[::1]:443" gives
    // {"::1", 443}.
    const std::string host_text(host);
    if (bracketed) {
        in6_addr v6{};
        if (inet_pton(AF_INET6, host_text.c_str(), &v6) != 1) return std::nullopt;
    } else {
        in_addr v4{};
        if (inet_pton(AF_INET, host_text.c_str(), &v4) != 1) return std::nullopt;
    }
    return SocketAddr{host_text, static_cast<unsigned short>(port)};
}

namespace {

// The last member named `key`, as a JSON object with a repeated key reads.
const json_records::Content* member(const json_records::Content& object, std::string_view key) {
    // Searched from the end, so {"id":"a","id":"b"} gives "b".
    for (std::size_t i = object.keys.size(); i-- > 0;) {
        if (object.keys[i] == key) return &object.values[i];
    }
    return nullptr;
}

}  // namespace

Result<EndpointAddr> parse_endpoint_addr(std::string_view text) {
    using Kind = json_records::Content::Kind;
    // Length is checked before any parsing.
    if (text.size() > kMaxEndpointAddrText) return fail("endpoint address is too long");
    json_records::Content json;
    json_records::Reader reader(text);
    if (!reader.parse_content(json) || !reader.end()) return fail("endpoint address is not JSON");
    if (json.kind != Kind::Map) return fail("endpoint address is not a JSON object");

    const json_records::Content* id = member(json, "id");
    if (id == nullptr || id->kind != Kind::String)
        return fail("endpoint address has no \"id\" text");
    if (!is_endpoint_id(id->string)) return fail("endpoint id is not 64 lower-case hex digits");

    const json_records::Content* addrs = member(json, "addrs");
    if (addrs == nullptr || addrs->kind != Kind::Seq)
        return fail("endpoint address has no \"addrs\" list");
    EndpointAddr addr{id->string, {}};
    for (const json_records::Content& entry : addrs->seq) {
        // Entries that are not strings, or do not parse, are dropped without error. The ones kept
        // are stored as given, brackets and all.
        if (entry.kind != Kind::String) continue;
        if (parse_socket_addr(entry.string)) addr.addrs.push_back(entry.string);
    }
    if (addr.addrs.empty()) return fail("endpoint address has no usable address");
    return addr;
}

std::vector<std::string> local_socket_addresses(std::string_view host, unsigned short port) {
    const std::string port_text = std::to_string(port);
    const bool any_v4 = host == "0.0.0.0";
    const bool any_v6 = host == "::";
    if (!any_v4 && !any_v6) {
        const bool v6 = host.find(':') != std::string_view::npos;
        // A specific host is returned alone, bracketed when it holds a colon.
        return {v6 ? "[" + std::string(host) + "]:" + port_text : std::string(host) + ":" + port_text};
    }
    std::vector<std::string> v4_others, v6_others, v4_loopback, v6_loopback;
    // Drops repeats, keeping the first seen.
    const auto add = [](std::vector<std::string>& into, std::string text) {
        if (std::find(into.begin(), into.end(), text) == into.end()) into.push_back(std::move(text));
    };
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            // Skips entries without an address and interfaces that are down.
            if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP)) continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (entry->ifa_addr->sa_family == AF_INET) {
                const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
                if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) continue;
                // Loopback means a top octet of 127.
                const bool loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
                add(loopback ? v4_loopback : v4_others, std::string(text) + ":" + port_text);
            } else if (any_v6 && entry->ifa_addr->sa_family == AF_INET6) {
                const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
                // Link-local addresses need an interface to be reached by; mapped ones are IPv4.
                if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) || IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) continue;
                if (!inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) continue;
                const bool loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
                add(loopback ? v6_loopback : v6_others, "[" + std::string(text) + "]:" + port_text);
            }
        }
        freeifaddrs(list);
    }
    if (v4_loopback.empty()) v4_loopback.push_back("127.0.0.1:" + port_text);
    // Order: other IPv4, other IPv6, then IPv4 loopback and IPv6 loopback.
    std::vector<std::string> all = std::move(v4_others);
    all.insert(all.end(), v6_others.begin(), v6_others.end());
    all.insert(all.end(), v4_loopback.begin(), v4_loopback.end());
    all.insert(all.end(), v6_loopback.begin(), v6_loopback.end());
    return all;
}

// "addrs" is written before "id". parse_endpoint_addr reads the output back only when the id is
// valid and an address parses.
std::string endpoint_addr_to_json(const EndpointAddr& addr) {
    std::string out;
    json_records::Writer json(out);
    json.begin_object();
    json.key("addrs");
    json.begin_array();
    for (const std::string& each : addr.addrs) json.string(each);
    json.end_array();
    json.key("id");
    json.string(addr.id);
    json.end_object();
    return out;
}

}  // namespace peer_endpoint
