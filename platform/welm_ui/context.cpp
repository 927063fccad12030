/*
 * Maps a person id to one of eight dark-theme colours by hashing the id's bytes. The dark theme is
 * built once on the first call and reused, so the colour does not follow the theme being shown.
 */
#include "welm_ui/context.h"

#include "welm_ui/theme.h"

namespace welm_ui::presence {

Color user_color(std::string_view person_id) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : person_id) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    static const Theme theme = Theme::dark();
    const Color palette[8] = {theme.accent,    theme.online,    theme.palette_2,   theme.idle,
                              theme.palette_4, theme.palette_5, theme.accent_text, theme.danger};
    return palette[h & 7];
}

}  // namespace welm_ui::presence
