// The UTF-8 helpers the UI layer uses, under its own names.
#pragma once

#include "utf8/text_case.h"
#include "utf8/utf8.h"

namespace welm_ui::utf8 {

using welm::utf8::decode_at;
using welm::utf8::is_white_space;
using welm::utf8::sequence_length;
using welm::utf8::to_lower;
using welm::utf8::to_upper;

}  // namespace welm_ui::utf8
