// The H.264 codec's functions, forwarded to the library loaded on the first of them
// (lazy_library/lazy_library.h).
#include <wels/codec_api.h>

#include "lazy_library/lazy_library.h"

WELM_LAZY_LIBRARY(openh264, "libopenh264.so.7")

// clang-format off
WELM_LAZY_FORWARD(openh264, WelsCreateDecoder, long, (ISVCDecoder** ppDecoder), (ppDecoder))
WELM_LAZY_FORWARD(openh264, WelsCreateSVCEncoder, int, (ISVCEncoder** ppEncoder), (ppEncoder))
WELM_LAZY_FORWARD(openh264, WelsDestroyDecoder, void, (ISVCDecoder* pDecoder), (pDecoder))
WELM_LAZY_FORWARD(openh264, WelsDestroySVCEncoder, void, (ISVCEncoder* pEncoder), (pEncoder))
// clang-format on
