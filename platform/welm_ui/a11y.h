// Accessibility requests the layer's widgets perform themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace welm_ui::a11y {

// Tags of a semantic action request.
namespace semantic_tag {
inline constexpr std::uint8_t click = 0;
inline constexpr std::uint8_t focus = 1;
inline constexpr std::uint8_t press = 2;
inline constexpr std::uint8_t set_text = 7;  // carries the new text
inline constexpr std::uint8_t clear = 8;
}  // namespace semantic_tag

// A request of assistive technology (or a keyboard command) to act on a node.
struct SemanticRequest {
    std::uint8_t tag = semantic_tag::click;
    std::optional<std::string> text;  // for set_text
    bool operator==(const SemanticRequest&) const = default;
};

}  // namespace welm_ui::a11y
