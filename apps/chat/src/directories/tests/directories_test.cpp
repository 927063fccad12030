/*
 * Checks the data-directory rules, the order of the identity sources, the lossy reading of names
 * that are not UTF-8, display names and the hashes. EnvGuard changes environment variables and
 * puts back the values it first saw when it is destroyed. The Identity fixture gives each test a
 * fresh temporary root, points the config and data directories into it, and fixes USER and
 * HOSTNAME, so that derived ids are predictable.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "directories/data_dirs.h"
#include "directories/local_identity.h"
#include "doc/readers.h"
#include "doc/structure.h"
#include "runtime_identity/unix.h"
#include "utf8/utf8.h"

namespace chat {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
public:
    // Restores every variable touched: to its saved value, or unset again if it was unset before.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first set of a name saves it, so later sets still restore the value from before
        // the test.
        if (!saved_.count(name)) saved_[name] = env_var(name.c_str());
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class Identity : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by process id and test name so that concurrent runs and separate tests do not
        // share files.
        root_ = fs::temp_directory_path() /
                ("chat-identity-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything an earlier run may have left behind.
        fs::remove_all(root_);
        fs::create_directories(root_ / "config");
        // No runtime identity file unless a test writes one.
        env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
        // Not created here; writing peer-id creates it.
        env_.set("WELM_CHAT_DATA", (root_ / "data").string());
        env_.set("USER", "kim");
        // Unset so that USER alone decides the login name.
        env_.set("USERNAME", std::nullopt);
        // With USER set to "kim", this makes the derived id the hash of "kim@box".
        env_.set("HOSTNAME", "box");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
    EnvGuard env_;
};

TEST_F(Identity, RuntimeIdentityComesFirst) {
    runtime_identity::Identity id;
    id.name = "  Robin Hood \n";
    // Gives the bytes 0x00, 0x11, 0x22 and so on; only the first eight make the id.
    for (std::size_t i = 0; i < 32; ++i) id.value[i] = static_cast<std::uint8_t>(i * 17);
    runtime_identity::unix::ScopedLoadOverride o(
        [&] { return runtime_identity::unix::LoadResult(id); });
    const LocalUser user = load_local_identity();
    EXPECT_EQ(user.id, "u_0011223344556677");
    EXPECT_EQ(user.name, "Robin Hood");
    EXPECT_EQ(user.initials, "RH");
    EXPECT_EQ(user.color_idx,
              name_color_slot(std::string_view(reinterpret_cast<const char*>(id.value.data()), 32)));
    // The runtime identity wins, so no peer-id file is made.
    EXPECT_FALSE(fs::exists(root_ / "data" / "peer-id"));
}

TEST_F(Identity, BlankRuntimeNameFallsBackToLoginName) {
    runtime_identity::unix::ScopedLoadOverride o(
        [] { return runtime_identity::unix::LoadResult(runtime_identity::Identity{" ", {}}); });
    env_.set("USER", "jane.doe");
    EXPECT_EQ(load_local_identity().name, "Jane Doe");
}

// Names that are not UTF-8 are read lossily, so the name and the initials are text the document
// takes, and the local user's record settles after one write.
TEST_F(Identity, NamesThatAreNotUtf8AreReadLossily) {
    const std::string latin1 = "j\xe9r\xf4me";
    // Each byte that is not UTF-8 becomes one U+FFFD, and the first letter is upper-cased.
    const std::string lossy = "J\uFFFDr\uFFFDme";
    env_.set("USER", latin1);
    EXPECT_EQ(local_user_display_name(), lossy);
    const LocalUser kept = load_local_identity();
    EXPECT_EQ(kept.name, lossy);
    // The name has no separator, so it gives a single initial.
    EXPECT_EQ(kept.initials, "J");

    runtime_identity::Identity id;
    id.name = "\xffRobin \xc3";
    runtime_identity::unix::ScopedLoadOverride o(
        [&] { return runtime_identity::unix::LoadResult(id); });
    const LocalUser runtime = load_local_identity();
    // A leading invalid byte and a truncated sequence at the end each become U+FFFD; the inner
    // space stays.
    EXPECT_EQ(runtime.name, "\uFFFDRobin \uFFFD");
    EXPECT_EQ(runtime.initials, avatar_initials(runtime.name));

    for (const LocalUser& user : {kept, runtime}) {
        EXPECT_TRUE(welm::utf8::is_valid(user.name)) << user.name;
        EXPECT_TRUE(welm::utf8::is_valid(user.initials)) << user.initials;
        automerge_doc::Document doc = automerge_doc::Document::create();
        const auto update = [&] {
            return update_user(doc, user.id, user.name, user.initials,
                               static_cast<std::int64_t>(user.color_idx), Presence::Online);
        };
        // The first update writes the user; the same values given again must find nothing to
        // change.
        const DocResult<bool> first = update();
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(*first);
        const DocResult<bool> steady = update();
        ASSERT_TRUE(steady.has_value());
        EXPECT_FALSE(*steady) << "a steady frame writes nothing";
        EXPECT_EQ(read_users(doc).at(0).name, user.name);
    }
}

TEST_F(Identity, KeptIdIsWrittenOnceAndReadTrimmed) {
    const LocalUser first = load_local_identity();
    // The id is "u_" followed by the 32 hex digits of a random id.
    EXPECT_TRUE(std::regex_match(first.id, std::regex("u_[0-9a-f]{32}"))) << first.id;
    EXPECT_EQ(read(root_ / "data" / "peer-id"), first.id);  // no line end
    EXPECT_EQ(first.name, "Kim");
    EXPECT_EQ(first.initials, "K");
    EXPECT_EQ(first.color_idx, name_color_slot(first.id));
    // A second load reads the id back from the file instead of making a new one.
    EXPECT_EQ(load_local_identity().id, first.id);

    // Spaces and the line end around a hand-written id are trimmed on reading.
    std::ofstream(root_ / "data" / "peer-id") << "   u_1234\n";
    EXPECT_EQ(load_local_identity().id, "u_1234");
}

TEST_F(Identity, BlankOrInvalidKeptIdIsReplaced) {
    fs::create_directories(root_ / "data");
    // A blank file and a file with bytes that are not UTF-8 are each replaced by a fresh id, which
    // is written back.
    for (const std::string& bad : {std::string(" \n "), std::string("u_\xff\xfe")}) {
        std::ofstream(root_ / "data" / "peer-id", std::ios::binary) << bad;
        const LocalUser user = load_local_identity();
        EXPECT_TRUE(std::regex_match(user.id, std::regex("u_[0-9a-f]{32}"))) << user.id;
        EXPECT_EQ(read(root_ / "data" / "peer-id"), user.id);
    }
}

TEST_F(Identity, UnwritableDataDirDerivesTheIdFromLoginAndHost) {
    // This is a regular file, so no directory beneath it can be created and peer-id cannot be
    // written.
    std::ofstream(root_ / "file") << "x";
    env_.set("WELM_CHAT_DATA", (root_ / "file" / "sub").string());  // cannot be created
    char expected[40];
    std::snprintf(expected, sizeof expected, "u_%016llx",
                  static_cast<unsigned long long>(fnv1a64("kim@box")));
    EXPECT_EQ(load_local_identity().id, expected);
    // The id is derived afresh each time, yet it stays the same because it hashes only the login
    // and host.
    EXPECT_EQ(load_local_identity().id, expected);

    // HOSTNAME is trimmed before hashing.
    env_.set("HOSTNAME", "  box \n");
    EXPECT_EQ(load_local_identity().id, expected);
}

TEST_F(Identity, DerivedIdReadsTheHostFileAndIsRandomWithoutNames) {
    std::ofstream(root_ / "file") << "x";
    env_.set("WELM_CHAT_DATA", (root_ / "file" / "sub").string());
    // A blank HOSTNAME is skipped, so the host comes from the given file, trimmed to "lab".
    env_.set("HOSTNAME", "   ");
    std::ofstream(root_ / "hostname") << "  lab\n";
    char expected[40];
    std::snprintf(expected, sizeof expected, "u_%016llx",
                  static_cast<unsigned long long>(fnv1a64("kim@lab")));
    EXPECT_EQ(load_local_identity_with(root_ / "hostname").id, expected);

    env_.set("USER", std::nullopt);
    env_.set("HOSTNAME", std::nullopt);
    // Without a login or a host the id is random, so two loads differ, and the name falls back to
    // "You".
    const LocalUser a = load_local_identity_with(root_ / "missing");
    const LocalUser b = load_local_identity_with(root_ / "missing");
    EXPECT_TRUE(std::regex_match(a.id, std::regex("u_[0-9a-f]{32}"))) << a.id;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.name, "You");
    EXPECT_EQ(a.initials, "Y");
}

TEST(DisplayName, FromLoginNames) {
    struct Case {
        const char* login;
        const char* name;
    } cases[] = {
        {"jane.doe", "Jane Doe"},
        {"__", "You"},
        {"", "You"},
        {"   ", "You"},
        {"élan-x", "Élan X"},
        {"  bob_the-builder ", "Bob The Builder"},
        {"a..b", "A B"},
        {"ßtraße", "SStraße"},
        {"mcDonald", "McDonald"},
    };
    // These cases show that runs of separators give one space, that a login of only separators
    // gives "You", and that later letters keep their case.
    for (const auto& c : cases) EXPECT_EQ(display_name_from_login(c.login), c.name) << c.login;
}

TEST(DisplayName, FromEnvironment) {
    EnvGuard env;
    env.set("USER", std::nullopt);
    env.set("USERNAME", std::nullopt);
    EXPECT_EQ(local_user_display_name(), "You");
    // USER is unset, so USERNAME is used.
    env.set("USERNAME", "ada_lovelace");
    EXPECT_EQ(local_user_display_name(), "Ada Lovelace");
    env.set("USER", "");
    EXPECT_EQ(local_user_display_name(), "You");  // USER set but empty wins over USERNAME
}

TEST(Names, HashesColourSlotsAndInitials) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    // The empty string hashes to the offset basis, whose low three bits are 5.
    EXPECT_EQ(name_color_slot(""), 5u);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(avatar_initials(""), "Y");
    EXPECT_EQ(avatar_initials("Jane Doe"), "JD");
    EXPECT_EQ(default_local_user(), (LocalUser{"u_me", "You", "WD", 0}));
}

TEST(DataDirs, Rules) {
    EXPECT_EQ(chat_data_dir_for({"/x/y", "/xdg", "/home/k"}), fs::path("/x/y"));
    // An empty WELM_CHAT_DATA is used as given, which yields an empty path.
    EXPECT_EQ(chat_data_dir_for({"", "/xdg", "/home/k"}), fs::path(""));
    EXPECT_EQ(chat_data_dir_for({std::nullopt, "/xdg", "/home/k"}), fs::path("/xdg/welm-chat"));
    // A relative XDG_DATA_HOME is passed over in favour of the home directory's .local/share.
    EXPECT_EQ(chat_data_dir_for({std::nullopt, "relative", "/home/k"}),
              fs::path("/home/k/.local/share/welm-chat"));
    EXPECT_EQ(chat_data_dir_for({std::nullopt, std::nullopt, "/home/k"}),
              fs::path("/home/k/.local/share/welm-chat"));
    EXPECT_EQ(chat_data_dir_for({std::nullopt, std::nullopt, std::nullopt}), std::nullopt);
    EXPECT_EQ(legacy_document_path("/d"), fs::path("/d/workspace.automerge"));

    EnvGuard env;
    env.set("WELM_CHAT_ATTACH_DIR", std::nullopt);
    EXPECT_EQ(attachment_root_dir(), fs::path("/var/workspace"));
    env.set("WELM_CHAT_ATTACH_DIR", "");
    // A variable that is set but empty gives an empty path, not the default.
    EXPECT_EQ(attachment_root_dir(), fs::path(""));
    // chat_data_dir reads the real environment; EnvGuard restores it when the test ends.
    env.set("WELM_CHAT_DATA", "/tmp/somewhere");
    EXPECT_EQ(chat_data_dir(), fs::path("/tmp/somewhere"));
}

}  // namespace
}  // namespace chat
