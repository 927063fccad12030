/*
 * Loads shared libraries and finds their functions at run time, binding every symbol at once; any
 * failure goes to `fail`, which prints the loader's message, flushes the streams `_exit` would
 * skip and ends with status 127.
 */
#include "lazy_library/lazy_library.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdio>

namespace welm::lazy_library {
namespace {

[[noreturn]] void fail(const char* what, const char* name) {
    const char* reason = dlerror();
    std::fprintf(stderr, "%s: cannot load %s %s: %s\n", program_invocation_short_name, what, name,
                 reason != nullptr ? reason : "unknown error");
    std::fflush(nullptr);
    ::_exit(127);
}

}  // namespace

void* open(const char* soname) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) fail("the library", soname);
    return library;
}

void* function(void* library, const char* name) {
    // Clears a stale error so `fail` reports this lookup's own.
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) fail("the function", name);
    return address;
}

}  // namespace welm::lazy_library
