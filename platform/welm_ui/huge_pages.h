// The process's heap in huge pages. Loading a long history writes hundreds of megabytes of new
// memory, and where the kernel gives huge pages only to memory that asks for them (transparent
// huge pages in "madvise" mode, the usual default), the heap is faulted in 4 KiB at a time:
// on a virtual machine that is most of the start. The C library's allocator asks for huge pages
// when its `glibc.malloc.hugetlb` tunable is set, which it reads only as the process starts.
//
// The program is started through a small launcher (apps/chat/src/startup/launcher.cpp) that sets
// the tunable before the program and its libraries are loaded, so that this costs one exec of
// a small binary rather than a second load of every library.
#pragma once

#include <optional>
#include <string>

namespace welm_ui::launch {

// The value GLIBC_TUNABLES should have for a run with the arguments `argv` (argv[0] first,
// null-terminated), given the current environment: set only when the run opens the document
// (the window or headless), the kernel gives huge pages only on request and the tunable is not
// set yet (by an earlier start or by the user, whose other tunables are kept). Nothing when the
// environment is to stay as it is, and always nothing under the sanitizers, whose allocators do
// not read the tunable.
std::optional<std::string> huge_page_tunables(char** argv);

// Starts the program again, in place and with the same arguments, when huge_page_tunables asks
// for a change. Returns when nothing is to be done or the new start cannot be made; the program
// then goes on as it is. Call it first thing in main, before any thread is started. A start
// through the launcher has the tunable already and goes straight on.
void restart_with_huge_pages(char** argv);

// The launcher's step: sets the tunable as huge_page_tunables says and replaces this process
// with `program`, with the same arguments. Returns only if the exec failed, with errno set.
void exec_with_huge_pages(const char* program, char** argv);

// True when the kernel gives transparent huge pages only to memory that asks for them: the
// contents of /sys/kernel/mm/transparent_hugepage/enabled, e.g. "always [madvise] never".
bool huge_pages_on_request(const char* thp_enabled);

}  // namespace welm_ui::launch
