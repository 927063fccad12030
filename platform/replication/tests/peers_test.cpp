/*
 * Tests how a copy reads its peers file and its sync port from a data directory. parse_peers is
 * checked on text alone: comments, blank and padded lines, lines that are not JSON, this copy's
 * own ticket, repeated peers whose addresses merge, and the limits kMaxPeers and
 * kMaxPeersFileBytes. read_peers_file and sync_port are checked on real files in a temporary
 * directory: absent, oversized or damaged files, a port override, and entries that are not regular
 * files.
 */
#include "replication/peers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "replication/port.h"

namespace replication {
namespace {

namespace fs = std::filesystem;

// Ids are 64 hex digits, the form key_id writes; kOwn plays this copy, so a line with its id must
// be refused.
const std::string kOwn(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

// One ticket line as JSON with a single address, the form parse_peers reads one per line.
std::string ticket(const std::string& id, const std::string& addr) {
    return R"({"addrs":[")" + addr + R"("],"id":")" + id + R"("})";
}

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array rather than
        // a string literal.
        char pattern[] = "/tmp/replication-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ec);
    }
};

TEST(PeersFile, ListsTicketsAndSaysWhatItLeftOut) {
    const std::string text =
        "# Ann's laptop\n" + ticket(kB, "10.0.0.2:20001") + "\r\n\n   # indented comment\n" + "  " +
        ticket(kC, "[fe80::1]:20002") + "  \n" + "not a ticket\n" + ticket(kOwn, "127.0.0.1:1") +
        "\n" + ticket(kB, "127.0.0.1:20001") + "\n" + ticket(kB, "10.0.0.2:20001");
    const TrustedPeers peers = parse_peers(text, kOwn);
    ASSERT_EQ(peers.peers.size(), 2u);
    EXPECT_EQ(peers.peers[0].id, kB);
    EXPECT_EQ(peers.peers[0].addrs,
              (std::vector<std::string>{"10.0.0.2:20001", "127.0.0.1:20001"}));
    EXPECT_EQ(peers.peers[1].id, kC);
    EXPECT_EQ(peers.problems, (std::vector<PeersProblem>{
                                  {6, "endpoint address is not JSON"},
                                  {7, "this copy's own ticket"},
                                  {8, "listed again; its addresses are added"},
                                  {9, "listed again; its addresses are added"},
                              }));
}

// The largest file, every line the same peer's ticket with new addresses and one seen before:
// all are added once, in the order of the file.
TEST(PeersFile, AddsTheAddressesOfAWholeFileOfOnePeer) {
    std::string text;
    std::vector<std::string> expected;
    for (int line = 0;; ++line) {
        std::string addrs = R"("10.0.0.1:1")";
        std::vector<std::string> added;
        for (int i = 0; i < 200; ++i) {
            const int n = line * 200 + i;
            added.push_back("10." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 255) +
                            "." + std::to_string(n & 255) + ":2");
            addrs += ",\"" + added.back() + "\"";
        }
        const std::string next = R"({"addrs":[)" + addrs + R"(],"id":")" + kB + "\"}\n";
        if (text.size() + next.size() > kMaxPeersFileBytes) break;
        text += next;
        // The repeated address is expected once, at its first place, so later repeats must not be
        // added again.
        if (line == 0) expected.push_back("10.0.0.1:1");
        expected.insert(expected.end(), added.begin(), added.end());
    }
    const TrustedPeers peers = parse_peers(text, kOwn);
    ASSERT_EQ(peers.peers.size(), 1u);
    // The lower bound shows the generated text really reached a large size, so the order check
    // below covers many merged lines.
    EXPECT_GT(peers.peers[0].addrs.size(), 50'000u);
    EXPECT_EQ(peers.peers[0].addrs, expected);
}

TEST(PeersFile, KeepsAtMostTheFirstPeers) {
    std::string text;
    // i runs up to kMaxPeers inclusive, so the file lists one peer more than allowed; ids are i +
    // 1 written as 64 zero-padded hex digits, so no two are alike.
    for (std::size_t i = 0; i <= kMaxPeers; ++i) {
        char id[65];
        std::snprintf(id, sizeof id, "%064zx", i + 1);
        text += ticket(id, "127.0.0.1:2000") + "\n";
    }
    const TrustedPeers peers = parse_peers(text, kOwn);
    EXPECT_EQ(peers.peers.size(), kMaxPeers);
    ASSERT_EQ(peers.problems.size(), 1u);
    // Only the extra peer is reported, on line kMaxPeers + 1, since each peer takes one line.
    EXPECT_EQ(peers.problems[0].line, kMaxPeers + 1);
}

TEST(PeersFile, IsReadFromTheDataDirectory) {
    TempDir dir;
    // The result is an expected holding an optional: a missing file succeeds with no value, while
    // a file that cannot be used is an error.
    auto none = read_peers_file(dir.path, kOwn);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    std::ofstream(dir.path / "peers") << ticket(kB, "127.0.0.1:20001") << "\n";
    auto one = read_peers_file(dir.path, kOwn);
    ASSERT_TRUE(one && one->has_value());
    EXPECT_EQ((*one)->peers.size(), 1u);

    // One byte over the limit is refused by size alone, even though every byte is a comment
    // character.
    std::ofstream(dir.path / "peers", std::ios::trunc) << std::string(kMaxPeersFileBytes + 1, '#');
    auto large = read_peers_file(dir.path, kOwn);
    ASSERT_FALSE(large);
    EXPECT_NE(large.error().find("is larger than"), std::string::npos);
}

TEST(SyncPort, IsPickedOnceAndKeptUnlessOverridden) {
    TempDir dir;
    // The first call picks a port in [20000, 32000) and keeps it in a data directory that does not
    // exist yet; the second call must return the same port.
    auto first = sync_port(dir.path / "data", std::nullopt);
    ASSERT_TRUE(first) << first.error();
    EXPECT_GE(*first, 20000);
    EXPECT_LT(*first, 32000);
    auto again = sync_port(dir.path / "data", std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);

    TempDir other;
    // A different directory gets a port of its own; only success is checked here.
    auto elsewhere = sync_port(other.path, std::nullopt);
    ASSERT_TRUE(elsewhere);

    // An override must be a whole decimal number from 1 to 65535: zero, 65536, empty text,
    // trailing letters and a sign are all refused with the same message.
    const struct {
        const char* value;
        std::optional<std::uint16_t> port;
    } overrides[] = {{"41234", 41234}, {"1", 1}, {"65535", 65535}, {"0", {}},
                     {"65536", {}},    {"", {}}, {"12ab", {}},     {"-5", {}}};
    for (const auto& o : overrides) {
        auto port = sync_port(dir.path / "data", std::string(o.value));
        if (o.port) {
            ASSERT_TRUE(port) << o.value;
            EXPECT_EQ(*port, *o.port);
        } else {
            ASSERT_FALSE(port) << o.value;
            EXPECT_EQ(port.error(), "WELM_SYNC_PORT is not a port number");
        }
    }
    // The override is not kept.
    EXPECT_EQ(*sync_port(dir.path / "data", std::nullopt), *first);

    // Text that is no port, and a port followed by more than a line's end.
    for (const std::string text : {"seventy", "4123            9"}) {
        // Truncating replaces the kept port, so the next call reads this text and must fail
        // instead of picking a new port.
        std::ofstream(dir.path / "data" / "sync-port", std::ios::trunc) << text;
        auto damaged = sync_port(dir.path / "data", std::nullopt);
        ASSERT_FALSE(damaged) << text;
        EXPECT_NE(damaged.error().find("does not hold a port number"), std::string::npos);
    }
}

// A peers or sync-port file that is no regular file is refused at once, saying what it is; a
// link to a regular file is read.
TEST(KeptReplicationFiles, OnlyRegularFilesAreRead) {
    const struct {
        const char* name;
        // make creates one kind of entry at file; dir is where a link's target is written.
        void (*make)(const fs::path& file, const fs::path& dir);
        const char* says;  // empty: read
    } kinds[] = {
        {"a link to a regular file",
         [](const fs::path& file, const fs::path& dir) {
             // The target holds content that fits whichever file it stands in for: a ticket line
             // for peers, a port for sync-port.
             const fs::path target = dir / ("real-" + file.filename().string());
             std::ofstream(target) << (file.filename() == "peers" ? ticket(kB, "127.0.0.1:20001") : "23456") << "\n";
             fs::create_symlink(target, file);
         },
         ""},
        {"a directory", [](const fs::path& file, const fs::path&) { fs::create_directory(file); },
         "it is a directory, not a regular file"},
        {"a FIFO", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file"},
        {"a link to /dev/zero", [](const fs::path& file, const fs::path&) { fs::create_symlink("/dev/zero", file); },
         "it is a character device, not a regular file"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        kind.make(dir.path / "peers", dir.path);
        kind.make(dir.path / "sync-port", dir.path);
        auto peers = read_peers_file(dir.path, kOwn);
        auto port = sync_port(dir.path, std::nullopt);
        // An empty says marks the one kind that must be read as usual.
        if (*kind.says == '\0') {
            ASSERT_TRUE(peers && peers->has_value());
            EXPECT_EQ((*peers)->peers.size(), 1u);
            ASSERT_TRUE(port) << port.error();
            EXPECT_EQ(*port, 23456);
            continue;
        }
        ASSERT_FALSE(peers);
        // The message names the full path and the kind of entry found, in the same form for both
        // files.
        EXPECT_EQ(peers.error(), "cannot read " + (dir.path / "peers").string() + ": " + kind.says);
        ASSERT_FALSE(port);
        EXPECT_EQ(port.error(), "cannot read " + (dir.path / "sync-port").string() + ": " + kind.says);
    }
}

}  // namespace
}  // namespace replication
