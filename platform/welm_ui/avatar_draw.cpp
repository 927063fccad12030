#include <algorithm>

#include "welm_ui/avatar.h"
#include "welm_ui/scene.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"
#include "welm_ui/utf8.h"

namespace welm_ui {

namespace {

// Below this size (logical pixels) two letters no longer read on a disc; it shows the first.
constexpr double kSmallestPairSize = 8.0;
// The initials take at most this share of the disc's radius in width.
constexpr double kWidestInRadii = 1.4;

}  // namespace

void Avatar::draw_at(Scene& scene, const Transform& transform, TextRenderer& text, const Rect& square,
                     std::string_view name, Color color, const Theme& theme) {
    if (square.is_empty()) return;
    const double r = std::min(square.width(), square.height()) / 2.0;
    const Point centre{(square.left + square.right) / 2.0, (square.top + square.bottom) / 2.0};
    scene.fill(Circle{centre, r}, color, transform);

    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size() && characters <= 2; i += utf8::sequence_length(name, i)) ++characters;
    std::string initials = characters <= 2 ? std::string(name) : initials_for_name(name);
    if (initials.empty()) return;
    if (0.8 * r < kSmallestPairSize) initials.resize(utf8::sequence_length(initials, 0));

    const Color opaque = color.with_alpha(1.0f);
    Color ink = Colors::text_on(theme, opaque);
    if (theme.kind == ThemeKind::Dark) {
        ink = a11y::contrast_ratio(Color::white(), opaque) >= a11y::contrast_ratio(Color::black(), opaque)
                  ? Color::white()
                  : Color::black();
    }
    // The renderer multiplies sizes by the text scale; divide it out so the initials fit.
    float size = static_cast<float>(0.8 * r / text.text_scale());
    TextSize measured = text.measure_weighted(initials, size, weight::semibold);
    if (measured.width > kWidestInRadii * r) {
        size = static_cast<float>(size * kWidestInRadii * r / measured.width);
        measured = text.measure_weighted(initials, size, weight::semibold);
    }
    text.draw_text_weighted(scene,
                            transform.translated(centre.x - measured.width / 2.0, centre.y - measured.height / 2.0),
                            initials, size, weight::semibold, ink);
}

}  // namespace welm_ui
