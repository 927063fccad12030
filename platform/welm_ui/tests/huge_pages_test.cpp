/*
 * Tests how the launch code picks glibc malloc tunables from the kernel's transparent-huge-page
 * setting, the command line and any GLIBC_TUNABLES the user already set. huge_pages_on_request is
 * fed strings shaped like the sysfs enabled file, where the bracketed word is the active choice.
 * huge_page_tunables is reached through tunables_for, which turns strings into a null-terminated
 * argv. The second test checks the real sysfs file and skips when it does not qualify, then sets
 * or unsets GLIBC_TUNABLES before each case. SavedTunables is built before the loop, so the
 * caller's value is put back when the test ends.
 */
#include "welm_ui/huge_pages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "welm_ui/sanitizers.h"

namespace welm_ui::launch {
namespace {

// Restores GLIBC_TUNABLES as it was when the test ends.
class SavedTunables {
  public:
    SavedTunables() {
        // A null from getenv means the variable was unset, so saved_ stays empty and the
        // destructor unsets it rather than setting it to an empty string; the cases treat unset
        // and empty as different inputs.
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

// args is taken by value and never resized, so the char pointers from data() stay valid and
// writable for the call; the trailing nullptr ends the list the way main's argv does.
std::optional<std::string> tunables_for(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return huge_page_tunables(argv.data());
}

TEST(HugePages, OnRequestReadsTheKernelsChoice) {
    // Only a bracketed madvise counts as on request; empty and null input both give false.
    EXPECT_TRUE(huge_pages_on_request("always [madvise] never"));
    EXPECT_FALSE(huge_pages_on_request("[always] madvise never"));
    EXPECT_FALSE(huge_pages_on_request("always madvise [never]"));
    EXPECT_FALSE(huge_pages_on_request(""));
    EXPECT_FALSE(huge_pages_on_request(nullptr));
}

TEST(HugePages, RunsThatDrawGetTheTunablesAndTheUsersOwnAreKept) {
    if (kUnderSanitizer) GTEST_SKIP() << "the sanitizers' allocators do not read the tunables";
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    // A missing or unreadable file leaves thp empty, which huge_pages_on_request rejects, so the
    // test skips.
    const std::string thp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!huge_pages_on_request(thp.c_str()))
        GTEST_SKIP() << "huge pages are not given on request here: " << thp;
    const SavedTunables saved;
    struct Case {
        const char* user;  // GLIBC_TUNABLES before, or null
        std::vector<std::string> args;
        std::optional<std::string> expected;
    };
    const std::string both =
        "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=16777216:glibc.malloc.arena_max=4";
    // A key the user already set is kept with the user's value and the missing defaults are
    // appended after it; e.g. top_pad=0 gives that string, then hugetlb=1 and arena_max=4, with no
    // second top_pad. When all three keys are present nothing is added and the result is nullopt,
    // as it is for --sync-ticket and unknown options.
    const Case cases[] = {
        {nullptr, {"chat"}, both},
        {nullptr, {"chat", "--headless"}, both},
        {nullptr, {"chat", "--screenshot", "compact", "--output", "x.png"}, both},
        {nullptr, {"chat", "--sync-ticket"}, std::nullopt},
        {nullptr, {"chat", "--no-such-option"}, std::nullopt},
        {"", {"chat"}, both},
        {"glibc.malloc.tcache_count=0", {"chat"}, "glibc.malloc.tcache_count=0:" + both},
        {"glibc.malloc.hugetlb=0",
         {"chat"},
         "glibc.malloc.hugetlb=0:glibc.malloc.top_pad=16777216:glibc.malloc.arena_max=4"},
        {"glibc.malloc.top_pad=0",
         {"chat"},
         "glibc.malloc.top_pad=0:glibc.malloc.hugetlb=1:glibc.malloc.arena_max=4"},
        {"glibc.malloc.top_pad=1:glibc.malloc.hugetlb=1:glibc.malloc.arena_max=8", {"chat"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.user != nullptr) {
            setenv("GLIBC_TUNABLES", c.user, 1);
        } else {
            unsetenv("GLIBC_TUNABLES");
        }
        // The message names the user value and the last argument, so a failure points at its case.
        EXPECT_EQ(tunables_for(c.args), c.expected)
            << (c.user ? c.user : "(none)") << " " << c.args.back();
    }
}

}  // namespace
}  // namespace welm_ui::launch
