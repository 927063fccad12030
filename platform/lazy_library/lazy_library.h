// Shared libraries loaded when first called rather than as the program starts. SDL2 (with the
// sound, display and input libraries it brings, over forty of them), GStreamer and the H.264
// codec are needed only by a run that opens a window, decodes images or streams media, yet
// loading and relocating them at every start costs a run that does none of these, a screenshot,
// a good part of its time. The functions the program calls are defined by forwarders
// (welm_ui/sdl_library.cpp, gst_media/gst_library.cpp, welm_callstream/openh264_library.cpp and
// the application's own for SDL2_image) that load the library on their first call; the program
// links them in place of the library itself.
#pragma once

namespace welm::lazy_library {

// The library `soname`, loaded on the first call. One that cannot be loaded ends the process
// with status 127 and the loader's message, as a missing library did at start.
void* open(const char* soname);

// The function `name` in `library` (from open). One that is missing ends the process with status
// 127 and the loader's message, as an unresolved function did at its first call.
void* function(void* library, const char* name);

}  // namespace welm::lazy_library

// Defines `name()`, this file's own function that gives the library `soname`, loaded on its
// first call (for WELM_LAZY_FORWARD).
#define WELM_LAZY_LIBRARY(name, soname)                                \
    static void* name() {                                              \
        static void* const library = ::welm::lazy_library::open(soname); \
        return library;                                                \
    }

// Defines the C function `name` (declared by the library's header) as a forwarder to the same
// function in the library `library()` returns, resolved once on the first call.
#define WELM_LAZY_FORWARD(library, name, ret, params, args)            \
    extern "C" ret name params {                                       \
        static auto* const real = reinterpret_cast<decltype(&::name)>( \
            ::welm::lazy_library::function(library(), #name));      \
        return real args;                                              \
    }
