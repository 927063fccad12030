#include "welm_ui/huge_pages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace welm_ui::launch {
namespace {

// Restores GLIBC_TUNABLES as it was when the test ends.
class SavedTunables {
  public:
    SavedTunables() {
        if (const char* value = std::getenv("GLIBC_TUNABLES")) saved_ = value;
    }
    ~SavedTunables() {
        if (saved_) {
            setenv("GLIBC_TUNABLES", saved_->c_str(), 1);
        } else {
            unsetenv("GLIBC_TUNABLES");
        }
    }

  private:
    std::optional<std::string> saved_;
};

std::optional<std::string> tunables_for(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return huge_page_tunables(argv.data());
}

TEST(HugePages, OnRequestReadsTheKernelsChoice) {
    EXPECT_TRUE(huge_pages_on_request("always [madvise] never"));
    EXPECT_FALSE(huge_pages_on_request("[always] madvise never"));
    EXPECT_FALSE(huge_pages_on_request("always madvise [never]"));
    EXPECT_FALSE(huge_pages_on_request(""));
    EXPECT_FALSE(huge_pages_on_request(nullptr));
}

TEST(HugePages, OnlyRunsThatOpenTheDocumentGetTheTunableAndTheUsersOwnAreKept) {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string thp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' allocators do not read the tunable";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizers' allocators do not read the tunable";
#endif
#endif
    if (!huge_pages_on_request(thp.c_str()))
        GTEST_SKIP() << "huge pages are not given on request here: " << thp;
    const SavedTunables saved;
    struct Case {
        const char* user;  // GLIBC_TUNABLES before, or null
        std::vector<std::string> args;
        std::optional<std::string> expected;
    };
    const std::string huge = "glibc.malloc.hugetlb=1";
    const Case cases[] = {
        {nullptr, {"chat"}, huge},
        {nullptr, {"chat", "--headless"}, huge},
        {nullptr, {"chat", "--screenshot", "compact", "--output", "x.png"}, std::nullopt},
        {nullptr, {"chat", "--sync-ticket"}, std::nullopt},
        {nullptr, {"chat", "--no-such-option"}, std::nullopt},
        {"glibc.malloc.tcache_count=0", {"chat"}, "glibc.malloc.tcache_count=0:" + huge},
        {"glibc.malloc.hugetlb=0", {"chat"}, std::nullopt},
        {"glibc.malloc.hugetlb=1", {"chat"}, std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.user != nullptr) {
            setenv("GLIBC_TUNABLES", c.user, 1);
        } else {
            unsetenv("GLIBC_TUNABLES");
        }
        EXPECT_EQ(tunables_for(c.args), c.expected)
            << (c.user ? c.user : "(none)") << " " << c.args.back();
    }
}

}  // namespace
}  // namespace welm_ui::launch
