#include "welm_ui/huge_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "welm_ui/command_line.h"

namespace welm_ui::launch {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kHugeTunable = "glibc.malloc.hugetlb";

bool under_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace

bool huge_pages_on_request(const char* thp_enabled) {
    return thp_enabled != nullptr && std::strstr(thp_enabled, "[madvise]") != nullptr;
}

std::optional<std::string> huge_page_tunables(char** argv) {
#if defined(__GLIBC__)
    // The sanitizers bring their own allocator, which does not read the tunable.
    if (argv == nullptr || argv[0] == nullptr || under_sanitizer()) return std::nullopt;
    // Only runs that open the document: a screenshot or a ticket is over before it would pay off.
    std::vector<std::string> args;
    for (char** arg = argv + 1; *arg != nullptr; ++arg) args.emplace_back(*arg);
    const auto mode = parse_command_line(args);
    if (!mode ||
        !(std::holds_alternative<Interactive>(*mode) || std::holds_alternative<Headless>(*mode))) {
        return std::nullopt;
    }
    const char* tunables = std::getenv(kTunables);
    if (tunables != nullptr && std::strstr(tunables, kHugeTunable) != nullptr) return std::nullopt;
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string thp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!huge_pages_on_request(thp.c_str())) return std::nullopt;
    const std::string kept = tunables != nullptr ? tunables : "";
    return (kept.empty() ? "" : kept + ":") + kHugeTunable + "=1";
#else
    (void)argv;
    return std::nullopt;
#endif
}

void restart_with_huge_pages(char** argv) {
    const std::optional<std::string> value = huge_page_tunables(argv);
    if (!value) return;
    const char* tunables = std::getenv(kTunables);
    const std::optional<std::string> kept =
        tunables != nullptr ? std::optional<std::string>(tunables) : std::nullopt;
    if (setenv(kTunables, value->c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    // No new start: on as before.
    if (kept) {
        setenv(kTunables, kept->c_str(), 1);
    } else {
        unsetenv(kTunables);
    }
}

void exec_with_huge_pages(const char* program, char** argv) {
    // Without the tunable the program only starts a little slower: a failed setenv is no reason
    // not to start it.
    if (const std::optional<std::string> value = huge_page_tunables(argv))
        (void)setenv(kTunables, value->c_str(), 1);
    execv(program, argv);
}

}  // namespace welm_ui::launch
