// The SDL2 functions the program calls, forwarded to the library loaded on the first of them
// (lazy_library/lazy_library.h). A function not listed here fails to link: add it.
#include <SDL.h>
#include <SDL_syswm.h>

#include "lazy_library/lazy_library.h"

// The string is the SDL2 runtime's versioned shared-object name, the name a program linked against
// SDL2 on Linux records, so any installed SDL2 that provides it is used. Every forward below
// refers to this library as `sdl` and repeats a function's return type, parameter list and
// argument list as <SDL.h>, included above, declares them. SDL_GetWindowWMInfo takes an
// SDL_SysWMinfo, which is why <SDL_syswm.h> is included too.
WELM_LAZY_LIBRARY(sdl, "libSDL2-2.0.so.0")

// clang-format off
WELM_LAZY_FORWARD(sdl, SDL_InitSubSystem, int, (Uint32 flags), (flags))
WELM_LAZY_FORWARD(sdl, SDL_QuitSubSystem, void, (Uint32 flags), (flags))
WELM_LAZY_FORWARD(sdl, SDL_SetHint, SDL_bool, (const char* name, const char* value), (name, value))
WELM_LAZY_FORWARD(sdl, SDL_GetError, const char*, (void), ())
WELM_LAZY_FORWARD(sdl, SDL_free, void, (void* mem), (mem))
WELM_LAZY_FORWARD(sdl, SDL_memset, void*, (void* dst, int c, size_t len), (dst, c, len))
WELM_LAZY_FORWARD(sdl, SDL_GetCurrentVideoDriver, const char*, (void), ())
WELM_LAZY_FORWARD(sdl, SDL_GetNumVideoDisplays, int, (void), ())
WELM_LAZY_FORWARD(sdl, SDL_GetDisplayBounds, int, (int display, SDL_Rect* rect), (display, rect))
WELM_LAZY_FORWARD(sdl, SDL_GetDisplayUsableBounds, int, (int display, SDL_Rect* rect), (display, rect))
WELM_LAZY_FORWARD(sdl, SDL_CreateWindow, SDL_Window*, (const char* title, int x, int y, int w, int h, Uint32 flags), (title, x, y, w, h, flags))
WELM_LAZY_FORWARD(sdl, SDL_DestroyWindow, void, (SDL_Window* window), (window))
WELM_LAZY_FORWARD(sdl, SDL_GetWindowDisplayIndex, int, (SDL_Window* window), (window))
WELM_LAZY_FORWARD(sdl, SDL_GetWindowFlags, Uint32, (SDL_Window* window), (window))
WELM_LAZY_FORWARD(sdl, SDL_GetWindowID, Uint32, (SDL_Window* window), (window))
WELM_LAZY_FORWARD(sdl, SDL_GetWindowPosition, void, (SDL_Window* window, int* x, int* y), (window, x, y))
WELM_LAZY_FORWARD(sdl, SDL_SetWindowPosition, void, (SDL_Window* window, int x, int y), (window, x, y))
WELM_LAZY_FORWARD(sdl, SDL_GetWindowSize, void, (SDL_Window* window, int* w, int* h), (window, w, h))
WELM_LAZY_FORWARD(sdl, SDL_GetWindowBordersSize, int, (SDL_Window* window, int* top, int* left, int* bottom, int* right),
                  (window, top, left, bottom, right))
WELM_LAZY_FORWARD(sdl, SDL_SetWindowSize, void, (SDL_Window* window, int w, int h), (window, w, h))
WELM_LAZY_FORWARD(sdl, SDL_ShowWindow, void, (SDL_Window* window), (window))
WELM_LAZY_FORWARD(sdl, SDL_RestoreWindow, void, (SDL_Window* window), (window))
WELM_LAZY_FORWARD(sdl, SDL_RaiseWindow, void, (SDL_Window* window), (window))
WELM_LAZY_FORWARD(sdl, SDL_GetWindowSizeInPixels, void, (SDL_Window* window, int* w, int* h), (window, w, h))
WELM_LAZY_FORWARD(sdl, SDL_GetWindowSurface, SDL_Surface*, (SDL_Window* window), (window))
WELM_LAZY_FORWARD(sdl, SDL_UpdateWindowSurface, int, (SDL_Window* window), (window))
WELM_LAZY_FORWARD(sdl, SDL_GetWindowWMInfo, SDL_bool, (SDL_Window* window, SDL_SysWMinfo* info), (window, info))
WELM_LAZY_FORWARD(sdl, SDL_GetPixelFormatName, const char*, (Uint32 format), (format))
WELM_LAZY_FORWARD(sdl, SDL_ConvertSurfaceFormat, SDL_Surface*, (SDL_Surface* src, Uint32 format, Uint32 flags), (src, format, flags))
WELM_LAZY_FORWARD(sdl, SDL_FreeSurface, void, (SDL_Surface* surface), (surface))
WELM_LAZY_FORWARD(sdl, SDL_HasColorKey, SDL_bool, (SDL_Surface* surface), (surface))
WELM_LAZY_FORWARD(sdl, SDL_LockSurface, int, (SDL_Surface* surface), (surface))
WELM_LAZY_FORWARD(sdl, SDL_UnlockSurface, void, (SDL_Surface* surface), (surface))
WELM_LAZY_FORWARD(sdl, SDL_RWFromConstMem, SDL_RWops*, (const void* mem, int size), (mem, size))
WELM_LAZY_FORWARD(sdl, SDL_PollEvent, int, (SDL_Event* event), (event))
WELM_LAZY_FORWARD(sdl, SDL_PushEvent, int, (SDL_Event* event), (event))
WELM_LAZY_FORWARD(sdl, SDL_WaitEventTimeout, int, (SDL_Event* event, int timeout), (event, timeout))
WELM_LAZY_FORWARD(sdl, SDL_RegisterEvents, Uint32, (int count), (count))
WELM_LAZY_FORWARD(sdl, SDL_GetModState, SDL_Keymod, (void), ())
WELM_LAZY_FORWARD(sdl, SDL_GetMouseState, Uint32, (int* x, int* y), (x, y))
WELM_LAZY_FORWARD(sdl, SDL_GetGlobalMouseState, Uint32, (int* x, int* y), (x, y))
WELM_LAZY_FORWARD(sdl, SDL_StartTextInput, void, (void), ())
WELM_LAZY_FORWARD(sdl, SDL_StopTextInput, void, (void), ())
WELM_LAZY_FORWARD(sdl, SDL_GetClipboardText, char*, (void), ())
WELM_LAZY_FORWARD(sdl, SDL_HasClipboardText, SDL_bool, (void), ())
WELM_LAZY_FORWARD(sdl, SDL_SetClipboardText, int, (const char* text), (text))
// clang-format on
