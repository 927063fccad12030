#include <algorithm>

#include "welm_ui/avatar.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"
#include "welm_ui/utf8.h"

namespace welm_ui {

void Avatar::draw_at(Scene& scene, const Transform& transform, TextRenderer& text, const Rect& square,
                     std::string_view name, Color color, const Theme& theme) {
    (void)theme;
    if (square.is_empty()) return;
    const double r = std::min(square.width(), square.height()) / 2.0;
    const Point centre{(square.left + square.right) / 2.0, (square.top + square.bottom) / 2.0};
    scene.fill(Circle{centre, r}, color, transform);

    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size() && characters <= 2; i += utf8::sequence_length(name, i)) ++characters;
    const std::string initials = characters <= 2 ? std::string(name) : initials_for_name(name);
    if (initials.empty()) return;

    const Color opaque = color.with_alpha(1.0f);
    const Color ink = a11y::contrast_ratio(Color::white(), opaque) >= a11y::contrast_ratio(Color::black(), opaque)
                          ? Color::white()
                          : Color::black();
    // The renderer multiplies sizes by the text scale; divide it out so the initials fit.
    const float size = static_cast<float>(0.8 * r / text.text_scale());
    const TextSize measured = text.measure_weighted(initials, size, weight::semibold);
    text.draw_text_weighted(scene,
                            transform.translated(centre.x - measured.width / 2.0, centre.y - measured.height / 2.0),
                            initials, size, weight::semibold, ink);
}

}  // namespace welm_ui
