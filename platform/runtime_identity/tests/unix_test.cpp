/*
 * Tests parsing of identity text and loading from the configuration directory. The load tests
 * point XDG_CONFIG_HOME at a per-process temporary directory, so load reads a file the test
 * writes, and afterwards they restore the variable.
 */
#include "runtime_identity/unix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using runtime_identity::unix::load;
using runtime_identity::unix::parse;

// The 64 digits mix lower and upper case, so these tests also show that both cases parse.
const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

TEST(RuntimeIdentityParse, AcceptsNameAndValue) {
    auto id = parse("Kim Box\n" + kHex + "\n");
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->name, "Kim Box");
    EXPECT_EQ(id->value[0], 0x00);
    EXPECT_EQ(id->value[1], 0x11);
    EXPECT_EQ(id->value[31], 0xff);
}

TEST(RuntimeIdentityParse, RefusesMalformedFiles) {
    // In order: empty text, no newline, 62 digits, 66 digits, two non-hex digits, and an extra
    // line after the value.
    const std::string cases[] = {
        "",
        "name only",
        "name\n" + kHex.substr(2) + "\n",
        "name\n" + kHex + "00\n",
        "name\n" + kHex.substr(0, 62) + "zz\n",
        "name\n" + kHex + "\nextra\n",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(parse(text)) << text;
    }
}

class RuntimeIdentityLoad : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("rid-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "welm");
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // The old value is kept so TearDown can put it back, or unset the variable if there was
        // none.
        if (old) old_xdg_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (old_xdg_) {
            ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::optional<std::string> old_xdg_;
};

TEST_F(RuntimeIdentityLoad, ReadsTheConfiguredFileAndFailsWithoutIt) {
    // The file does not exist yet, so the first load must fail.
    EXPECT_FALSE(load());
    std::ofstream(dir_ / "welm" / "runtime-identity") << "me\n" << kHex << "\n";
    auto id = load();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->name, "me");
}

TEST_F(RuntimeIdentityLoad, OverrideReplacesTheFile) {
    {
        runtime_identity::unix::ScopedLoadOverride o([] {
            return runtime_identity::unix::LoadResult(runtime_identity::Identity{"x", {}});
        });
        auto id = load();
        ASSERT_TRUE(id);
        EXPECT_EQ(id->name, "x");
    }
    // Once the override is gone, load reads the file again, which this test never wrote.
    EXPECT_FALSE(load());
}

}  // namespace
