#include "welm_ui/huge_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "welm_ui/command_line.h"
#include "welm_ui/sanitizers.h"

namespace welm_ui::launch {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";

// What the allocator is told for a run that draws: ask for huge pages, and grow the heap 16 MiB
// at a time, so that a start's many small allocations fill a few huge pages rather than fault
// in thousands of small ones. With those, every arena the allocator opens for another thread
// holds huge pages of its own that are hardly ever given back (a flood of messages from a peer,
// whose changes are read and verified on helper threads, left a dozen arenas and a third more
// memory than the same store freshly started): the threads share four. Each is added only when
// the user has not set it.
constexpr std::pair<const char*, const char*> kDrawingTunables[] = {
    {"glibc.malloc.hugetlb", "1"},
    {"glibc.malloc.top_pad", "16777216"},
    {"glibc.malloc.arena_max", "4"},
};

}  // namespace

bool huge_pages_on_request(const char* thp_enabled) {
    return thp_enabled != nullptr && std::strstr(thp_enabled, "[madvise]") != nullptr;
}

std::optional<std::string> huge_page_tunables(char** argv) {
#if defined(__GLIBC__)
    // The sanitizers bring their own allocator, which does not read the tunables.
    if (argv == nullptr || argv[0] == nullptr || kUnderSanitizer) return std::nullopt;
    // Runs that draw or open the document; a ticket is over before it would pay off.
    std::vector<std::string> args;
    for (char** arg = argv + 1; *arg != nullptr; ++arg) args.emplace_back(*arg);
    const auto mode = parse_command_line(args);
    if (!mode || std::holds_alternative<PrintSyncTicket>(*mode)) return std::nullopt;
    const char* tunables = std::getenv(kTunables);
    const std::string kept = tunables != nullptr ? tunables : "";
    std::string value = kept;
    for (const auto& [name, setting] : kDrawingTunables) {
        if (kept.find(name) != std::string::npos) continue;
        if (!value.empty()) value += ':';
        value.append(name).append("=").append(setting);
    }
    if (value == kept) return std::nullopt;
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string thp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!huge_pages_on_request(thp.c_str())) return std::nullopt;
    return value;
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
