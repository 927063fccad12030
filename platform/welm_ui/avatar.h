// Avatars: a coloured disc with a person's initials.
#pragma once

#include <string>
#include <string_view>

#include "welm_ui/color.h"
#include "welm_ui/geometry.h"

namespace welm_ui {

class Scene;
class TextRenderer;
struct Theme;

struct Avatar {
    // The first character of the first word and of the last word of `name`, upper-cased, at
    // most two characters. Words are separated by white space; the empty name gives "".
    static std::string initials_for_name(std::string_view name);

    // Paints a disc filling `square` in `color` with the initials centred on it: in the dark
    // theme in white or black, whichever contrasts more; in the other themes in the colour of
    // Colors::text_on. A text of at most two characters is drawn as it is, a longer one as its
    // initials. The initials keep their size under any text scale, are narrowed to fit the disc,
    // and a disc too small for two legible letters shows only the first.
    // (Part of the drawing library, welm_ui_draw.)
    static void draw_at(Scene& scene, const Transform& transform, TextRenderer& text, const Rect& square,
                        std::string_view name, Color color, const Theme& theme);
};

}  // namespace welm_ui
