// The process's heap in huge pages. Loading a long history writes hundreds of megabytes of new
// memory, and where the kernel gives huge pages only to memory that asks for them (transparent
// huge pages in "madvise" mode, the usual default), the heap is faulted in 4 KiB at a time:
// on a virtual machine that is most of the start. The C library's allocator asks for huge pages
// when its `glibc.malloc.hugetlb` tunable is set, which it reads only as the process starts.
#pragma once

namespace welm_ui::launch {

// Starts the program again, in place and with the same arguments, with the allocator's tunable
// set, when the run opens the document (the window or headless), the kernel gives huge pages
// only on request and the tunable is not set yet (by an earlier start or by the user, whose
// setting is kept). Returns when nothing is to be done or
// the new start cannot be made; the program then goes on as it is. Call it first thing in main,
// before any thread is started.
void restart_with_huge_pages(char** argv);

// True when the kernel gives transparent huge pages only to memory that asks for them: the
// contents of /sys/kernel/mm/transparent_hugepage/enabled, e.g. "always [madvise] never".
bool huge_pages_on_request(const char* thp_enabled);

}  // namespace welm_ui::launch
