// The access tree a widget exposes, and the accessibility requests the layer's widgets perform
// themselves.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "welm_ui/geometry.h"
#include "welm_ui/widget.h"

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

// Role codes of access nodes.
namespace role {
inline constexpr std::uint8_t window = 2;
inline constexpr std::uint8_t navigation_entry = 6;
inline constexpr std::uint8_t list = 8;
inline constexpr std::uint8_t list_item = 9;  // a conversation or a message
inline constexpr std::uint8_t menu = 12;
inline constexpr std::uint8_t menu_item = 13;
inline constexpr std::uint8_t button = 17;
inline constexpr std::uint8_t toggle_button = 18;
inline constexpr std::uint8_t text_field = 25;
inline constexpr std::uint8_t multi_line_text = 26;
inline constexpr std::uint8_t heading = 34;
// The layer's own: a panel over the window that takes the input while it is open (the search).
inline constexpr std::uint8_t dialog = 40;
// A region of the window grouping what belongs together (the thread beside the conversation).
inline constexpr std::uint8_t panel = 41;
}  // namespace role

// A named action a node offers; performing it clicks `semantic_id`.
struct NodeAction {
    std::string name;
    std::string semantic_id;
    bool operator==(const NodeAction&) const = default;
};

// One node of the access tree.
struct AccessNode {
    std::uint8_t role = 0;
    std::uint8_t level = 0;  // the heading level; 0 for nodes that are not headings
    std::string label;
    std::string description;
    std::string value;
    // Identifies the node across frames (node_key).
    std::optional<std::uint64_t> key;
    // The id under which a client asks for actions on the node.
    std::string semantic_id;
    std::optional<Rect> bounds;
    // For nodes that stand for something drawn rather than a widget.
    std::optional<widget::SyntheticId> synthetic;
    bool focused = false;
    std::optional<bool> selected;  // none: the node cannot be selected
    std::optional<bool> toggled;   // none: the node is no toggle
    std::optional<bool> expanded;  // none: the node neither expands nor collapses
    std::optional<std::pair<std::size_t, std::size_t>> text_selection;  // byte offsets, start and end
    // The node's actions when it has several; empty: a node with a semantic id offers "click".
    std::vector<NodeAction> actions;
    std::vector<AccessNode> children;

    static AccessNode with_children(AccessNode node, std::vector<AccessNode> children) {
        node.children = std::move(children);
        return node;
    }
    bool operator==(const AccessNode&) const = default;
};

// FNV-1a 64 over the parts in order, each part's bytes followed by one byte 0xFF.
inline std::uint64_t node_key(std::initializer_list<std::string_view> parts) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    for (std::string_view part : parts) {
        for (char c : part) mix(static_cast<unsigned char>(c));
        mix(0xFF);
    }
    return hash;
}

}  // namespace welm_ui::a11y
