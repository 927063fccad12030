/*
 * Settles the UDP port of the sync endpoint. An override value wins; otherwise the number kept in
 * the data directory's port file is used; otherwise a random port that binds right now is chosen
 * and written to that file, so later runs reuse it. parse_port checks both the override and the
 * file text. pick_free_udp_port tests candidates by binding throwaway sockets.
 */
#include "replication/port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <random>

#include "atomic_file/atomic_file.h"
#include "file_io/file_io.h"

namespace replication {

namespace {

// Ports picked from below the usual range of ephemeral ports, so that the short-lived sockets of
// other programs do not take a kept port while this copy is not running.
constexpr std::uint16_t kFirstPort = 20000;
// Offsets 0 to 11999 give ports 20000 to 31999, which fit in uint16_t.
constexpr std::uint16_t kPortCount = 12000;
// Draws may repeat, so fewer than 64 distinct ports may be tried.
constexpr int kAttempts = 64;

// Closes its descriptor when it leaves scope, on every return path of bindable. Copying is deleted
// so that no descriptor is closed twice.
struct Socket {
    int fd = -1;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Whether a UDP socket binds `port` on the wildcard address of IPv6 (serving IPv4 too, when the
// machine has IPv6) and on that of IPv4.
bool bindable(std::uint16_t port) {
    Socket v6(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (v6.fd >= 0) {
        // Clearing IPV6_V6ONLY lets the bind claim the IPv4 port too on a dual-stack machine. IPv4
        // is tried on its own only when no IPv6 socket can be made.
        int off = 0;
        ::setsockopt(v6.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        any6.sin6_port = htons(port);
        // Both sockets close on return, so the port is known to be free only at that moment.
        if (::bind(v6.fd, reinterpret_cast<const sockaddr*>(&any6), sizeof any6) != 0) return false;
        return true;
    }
    Socket v4(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (v4.fd < 0) return false;
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    any4.sin_port = htons(port);
    return ::bind(v4.fd, reinterpret_cast<const sockaddr*>(&any4), sizeof any4) == 0;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars rejects leading white space and signs. For example, "80\r\n" and "00080" both
    // give 80, "65536" and "0" give none, and "100000" fails the length check.
    if (text.empty() || text.size() > 5 || ec != std::errc() || end != text.data() + text.size() ||
        value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t pick_free_udp_port() {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<unsigned> offset(0, kPortCount - 1);
    for (int i = 0; i < kAttempts; ++i) {
        const auto port = static_cast<std::uint16_t>(kFirstPort + offset(random));
        if (bindable(port)) return port;
    }
    // 0 cannot come from the range above, so it signals that every attempt failed.
    return 0;
}

welm::Expected<std::uint16_t, std::string> sync_port(
    const std::filesystem::path& data_dir, const std::optional<std::string>& override_value) {
    if (override_value) {
        // The override is returned as it is and is never written to the port file.
        if (auto port = parse_port(*override_value)) return *port;
        return welm::unexpected(std::string(kPortVariable) + " is not a port number");
    }
    const std::filesystem::path file = data_dir / kPortFile;
    // A port number and its line end (kMaxPortFileBytes); anything longer is no port.
    auto kept = file_io::read_regular(file, kMaxPortFileBytes);
    if (kept) {
        const std::string_view text(reinterpret_cast<const char*>(kept->data()), kept->size());
        if (auto port = parse_port(text)) return *port;
        return welm::unexpected(file.string() + " does not hold a port number");
    }
    // A file longer than kMaxPortFileBytes cannot hold a valid port line, so it gets the same
    // message as text that does not parse.
    if (kept.error().kind == file_io::FileError::Kind::TooLarge) {
        return welm::unexpected(file.string() + " does not hold a port number");
    }
    if (kept.error().kind != file_io::FileError::Kind::Missing) {
        return welm::unexpected(std::move(kept).error().message);
    }
    // Reached only when the port file is missing.
    const std::uint16_t port = pick_free_udp_port();
    if (port == 0) return welm::unexpected("no free UDP port was found");
    // parse_port accepts this trailing line feed on the next run.
    const std::string text = std::to_string(port) + "\n";
    auto written = atomic_file::write_creating_parent(
        file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return welm::unexpected(written.error().message);
    return port;
}

}  // namespace replication
