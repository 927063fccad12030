#include "peer_endpoint/kept_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "async_runtime/runtime.h"
#include "peer_endpoint/endpoint.h"

namespace peer_endpoint {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/kept-identity-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(KeptIdentity, IsMadeOnceWithOwnerOnlyAccessAndKeepsItsId) {
    TempDir dir;
    const fs::path file = dir.path / "nested" / "sync-key";
    auto first = kept_identity_id(file);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(is_endpoint_id(*first));

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string pem = read_all(file);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    // Only the key file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);

    auto again = kept_identity_id(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(read_all(file), pem);

    // Another file is another identity.
    auto other = kept_identity_id(dir.path / "other-key");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *first);
}

TEST(KeptIdentity, ADamagedFileIsAnErrorAndStaysAsItIs) {
    TempDir dir;
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"text", "not a key\n"},
        {"truncated", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEI\n"},
        {"too long", std::string(20000, 'A')},
    };
    for (const auto& c : cases) {
        const fs::path file = dir.path / c.name;
        std::ofstream(file, std::ios::binary) << c.content;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        auto id = kept_identity_id(file);
        ASSERT_FALSE(id) << c.name;
        EXPECT_EQ(id.error().message, "identity key file holds no Ed25519 key") << c.name;
        EXPECT_EQ(read_all(file), c.content) << c.name;
    }
    fs::create_directory(dir.path / "a directory");
    auto directory = kept_identity_id(dir.path / "a directory");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message,
              "identity key file cannot be read: it is a directory, not a regular file");
}

TEST(KeptIdentity, AKeyOthersMayReadOrWriteIsRefusedWithTheFix) {
    TempDir dir;
    const fs::path file = dir.path / "sync-key";
    auto made = kept_identity_id(file);
    ASSERT_TRUE(made) << made.error().message;
    const std::string pem = read_all(file);
    const struct {
        ::mode_t mode;
        const char* shown;  // empty: the key is used
    } cases[] = {{0600, ""},     {0400, ""},     {0644, "0644"}, {0664, "0664"},
                 {0640, "0640"}, {0620, "0620"}, {0604, "0604"}, {0602, "0602"}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        auto id = kept_identity_id(file);
        if (*c.shown == '\0') {
            ASSERT_TRUE(id) << std::oct << c.mode << ": " << id.error().message;
            EXPECT_EQ(*id, *made);
            continue;
        }
        ASSERT_FALSE(id) << std::oct << c.mode;
        EXPECT_EQ(id.error().message, "identity key file " + file.string() +
                                          " may be read or written by other users (mode " +
                                          c.shown + "); it is used once only its owner may: chmod 600 " +
                                          file.string());
        // Refused as it is: neither changed nor replaced.
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(read_all(file), pem);
    }
}

TEST(KeptIdentity, ProcessesStartingAtOnceShareOneKey) {
    TempDir dir;
    const fs::path file = dir.path / "sync-key";
    const fs::path ids = dir.path / "ids";
    constexpr int kChildren = 6;
    fs::create_directory(ids);
    for (int i = 0; i < kChildren; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto id = kept_identity_id(file);
            std::ofstream(ids / std::to_string(::getpid())) << (id ? *id : "error");
            ::_exit(0);
        }
    }
    for (int i = 0; i < kChildren; ++i) {
        int status = 0;
        ::wait(&status);
    }
    auto mine = kept_identity_id(file);
    ASSERT_TRUE(mine);
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(ids)) {
        EXPECT_EQ(read_all(entry.path()), *mine);
        ++seen;
    }
    EXPECT_EQ(seen, kChildren);
}

class Accept final : public ProtocolHandler {
  public:
    Task<Result<void>> accept(Connection) override { co_return Result<void>(); }
};

TEST(KeptIdentity, AnEndpointPresentsTheKeptKey) {
    TempDir dir;
    const fs::path file = dir.path / "sync-key";
    auto id = kept_identity_id(file);
    ASSERT_TRUE(id);

    auto runtime = std::move(*async_runtime::Runtime::start(2));
    EndpointConfig config;
    config.bind_host = "127.0.0.1";
    config.identity_file = file;
    auto kept = runtime->block_on(Endpoint::bind(config));
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((**kept)->id(), *id);
    auto router = Router::builder(**kept).accept("test/1", std::make_shared<Accept>()).spawn();

    EndpointConfig fresh_config;
    fresh_config.bind_host = "127.0.0.1";
    auto fresh = runtime->block_on(Endpoint::bind(fresh_config));
    ASSERT_TRUE(fresh && *fresh);
    auto connection = runtime->block_on((**fresh)->connect((**kept)->addr(), "test/1"));
    ASSERT_TRUE(connection && *connection)
        << (connection && !*connection ? (*connection).error().message : "");
    EXPECT_EQ((*connection)->remote_id(), *id);
    (void)runtime->block_on((**fresh)->close());
    (void)runtime->block_on((**kept)->close());
}

}  // namespace
}  // namespace peer_endpoint
