// The SDL2_image functions the image store calls, forwarded to the library loaded on the first of
// them (lazy_library/lazy_library.h): a run that decodes no image does not load it.
#include <SDL_image.h>

#include "lazy_library/lazy_library.h"

WELM_LAZY_LIBRARY(sdl_image, "libSDL2_image-2.0.so.0")

WELM_LAZY_FORWARD(sdl_image, IMG_Init, int, (int flags), (flags))
WELM_LAZY_FORWARD(sdl_image, IMG_Load_RW, SDL_Surface*, (SDL_RWops * src, int freesrc),
                  (src, freesrc))
