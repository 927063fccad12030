// The `chat` command. It starts the program (libexec/chat beside this file) with the allocator
// set up for the run, before the program's libraries are loaded: the program itself would have
// to load all of them twice to do the same (welm_ui/huge_pages.h). The start benchmark starts
// itself through a copy of this built with another LAUNCHED_PROGRAM.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "welm_ui/huge_pages.h"

#ifndef LAUNCHED_PROGRAM
#define LAUNCHED_PROGRAM "libexec/chat"
#endif

namespace {

// The program's path: LAUNCHED_PROGRAM in the directory of this executable, found through
// /proc/self/exe so that a link to the launcher elsewhere starts the program beside it.
std::string program_path() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash + 1);
    return path + LAUNCHED_PROGRAM;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    const std::string program = program_path();
    if (program.empty()) {
        std::fprintf(stderr, "chat: cannot find this program's own path: %s\n",
                     std::strerror(errno));
        return 127;
    }
    welm_ui::launch::exec_with_huge_pages(program.c_str(), argv);
    std::fprintf(stderr, "chat: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
