// The address of an endpoint: its public identity and the socket addresses it can be reached at,
// and its JSON text form {"addrs":["a.b.c.d:port",...],"id":"<64 lower-case hex digits>"}.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peer_endpoint/error.h"

namespace peer_endpoint {

// Digits of an endpoint id: the lower-case hex of a 32-byte Ed25519 public key.
inline constexpr std::size_t kEndpointIdDigits = 64;
// Longest address text that is parsed at all; real ones are a few hundred bytes.
inline constexpr std::size_t kMaxEndpointAddrText = 4096;

struct EndpointAddr {
    std::string id;                  // the endpoint's public identity
    std::vector<std::string> addrs;  // direct addresses, "a.b.c.d:port" or "[v6]:port"

    bool operator==(const EndpointAddr&) const = default;
};

// Whether `id` is exactly 64 lower-case hex digits.
bool is_endpoint_id(std::string_view id);

// The address of a JSON text. Entries of "addrs" that are not socket addresses are skipped;
// other keys are ignored. Fails with one of:
//   "endpoint address is too long", "endpoint address is not JSON",
//   "endpoint address is not a JSON object", "endpoint address has no \"id\" text",
//   "endpoint id is not 64 lower-case hex digits", "endpoint address has no \"addrs\" list",
//   "endpoint address has no usable address"
Result<EndpointAddr> parse_endpoint_addr(std::string_view text);

// The compact JSON text, keys sorted ("addrs", then "id").
std::string endpoint_addr_to_json(const EndpointAddr& addr);

// A socket address of the text form above.
struct SocketAddr {
    std::string host;  // dotted IPv4 or IPv6 text, without brackets
    unsigned short port = 0;
};

// None for anything but "a.b.c.d:port" or "[v6]:port" with a port from 1 to 65535.
std::optional<SocketAddr> parse_socket_addr(std::string_view text);

// Where an endpoint bound to `host` and `port` can be reached, in the text form above. For a
// wildcard host, the port on every usable local interface address ("0.0.0.0": IPv4; "::": IPv4
// and IPv6 without link-local ones), other interfaces first and loopback last; for any other
// host, that host alone.
std::vector<std::string> local_socket_addresses(std::string_view host, unsigned short port);

}  // namespace peer_endpoint
