// The window's access tree as assistive technology sees it over AT-SPI: every node with its
// object path, AT-SPI role and state set, its text in characters, and its extents. A snapshot is
// built on the UI thread from the tree of the last frame and then only read, so the bus thread
// answers queries from it; comparing two snapshots gives the events that tell clients what
// changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "welm_ui/a11y.h"
#include "welm_ui/geometry.h"
#include "welm_ui/widget.h"

namespace welm_ui::atspi {

inline constexpr std::string_view kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr std::string_view kNodePathPrefix = "/org/a11y/atspi/accessible/";
inline constexpr std::string_view kNullPath = "/org/a11y/atspi/null";

// AT-SPI roles (AtspiRole) the layer uses.
namespace role {
inline constexpr std::uint32_t invalid = 0;
inline constexpr std::uint32_t dialog = 16;
inline constexpr std::uint32_t frame = 23;
inline constexpr std::uint32_t list = 31;
inline constexpr std::uint32_t list_item = 32;
inline constexpr std::uint32_t menu_item = 35;
inline constexpr std::uint32_t page_tab = 37;
inline constexpr std::uint32_t panel = 39;
inline constexpr std::uint32_t popup_menu = 41;
inline constexpr std::uint32_t push_button = 43;
inline constexpr std::uint32_t toggle_button = 62;
inline constexpr std::uint32_t unknown = 67;
inline constexpr std::uint32_t application = 75;
inline constexpr std::uint32_t entry = 79;
inline constexpr std::uint32_t heading = 83;
}  // namespace role

// The AT-SPI role of a node of the layer's access tree: the one table from the layer's role
// codes; codes outside it are unknown.
std::uint32_t atspi_role(std::uint8_t access_role);
// The role's name as AT-SPI clients spell it ("push button").
std::string_view role_name(std::uint32_t atspi_role);

// AT-SPI states (AtspiStateType) the layer reports, as bit numbers of a state set.
namespace state {
inline constexpr unsigned active = 1;
inline constexpr unsigned checked = 4;
inline constexpr unsigned editable = 7;
inline constexpr unsigned enabled = 8;
inline constexpr unsigned expandable = 9;
inline constexpr unsigned expanded = 10;
inline constexpr unsigned focusable = 11;
inline constexpr unsigned focused = 12;
inline constexpr unsigned multi_line = 17;
inline constexpr unsigned resizable = 21;
inline constexpr unsigned selectable = 22;
inline constexpr unsigned selected = 23;
inline constexpr unsigned sensitive = 24;
inline constexpr unsigned showing = 25;
inline constexpr unsigned single_line = 26;
inline constexpr unsigned visible = 30;
inline constexpr unsigned selectable_text = 38;
inline constexpr unsigned checkable = 41;
}  // namespace state

using StateSet = std::uint64_t;
inline constexpr StateSet bit(unsigned s) {
    return StateSet{1} << s;
}
inline bool has(StateSet set, unsigned s) {
    return (set & bit(s)) != 0;
}

// Text addressed by character (code point) offsets, as AT-SPI counts.
class CharText {
  public:
    CharText() = default;
    // `text` must be valid UTF-8.
    explicit CharText(std::string text);

    const std::string& bytes() const { return bytes_; }
    std::size_t size() const { return starts_.size(); }
    // The characters [start, end), both clamped to the text.
    std::string slice(std::size_t start, std::size_t end) const;
    // The character offset of byte offset `byte` (clamped; a byte inside a character counts as
    // that character).
    std::size_t char_at_byte(std::size_t byte) const;
    char32_t at(std::size_t index) const;

  private:
    std::string bytes_;
    std::vector<std::size_t> starts_;  // byte offset of each character
};

// Where text boundaries fall around a character offset: a character, a word (a run of
// characters that are not white space, with the white space after it), or a line (up to and
// including its line break). Sentences and paragraphs are taken as lines.
enum class TextUnit { Character, Word, Line };
// The unit containing `offset` as [start, end); (size, size) past the end.
std::pair<std::size_t, std::size_t> unit_at(const CharText& text, std::size_t offset,
                                            TextUnit unit);

struct Node {
    std::string path;
    std::optional<std::size_t> parent;  // none for the application
    std::size_t index_in_parent = 0;
    std::vector<std::size_t> children;
    std::uint32_t role = role::unknown;
    std::uint8_t access_role = 0;
    std::uint8_t level = 0;
    std::string name;
    std::string description;
    std::string id;  // the semantic id clients ask actions under; empty: no actions
    // Named actions in place of the one "click" on `id`: (name, semantic id).
    std::vector<std::pair<std::string, std::string>> actions;
    bool is_text = false;
    CharText text;
    std::size_t selection_start = 0;  // characters
    std::size_t selection_end = 0;    // the caret
    std::optional<widget::SyntheticId> synthetic;
    StateSet states = 0;
    Rect extents;  // logical pixels in the window; its bounds, else what its children cover
};

struct Snapshot {
    std::vector<Node> nodes;  // [0] is the application, [1] the window when there is one
    std::unordered_map<std::string, std::size_t> by_path;
    std::optional<std::size_t> focused;  // the first focused node
    Point window_origin;                 // on the screen, in pixels
    double scale = 1.0;

    const Node* find(std::string_view path) const;
    // Screen (0), window (1) or parent (2) coordinates of a node's extents, in whole pixels.
    struct PixelRect {
        std::int32_t x = 0, y = 0, width = 0, height = 0;
        bool operator==(const PixelRect&) const = default;
    };
    PixelRect pixel_extents(const Node& node, std::uint32_t coord_type) const;
    // The deepest node under the point (in `coord_type` coordinates relative to `within`),
    // later siblings first; none when the point is outside `within`.
    const Node* node_at(const Node& within, std::int32_t x, std::int32_t y,
                        std::uint32_t coord_type) const;
};

struct SnapshotInput {
    std::string application_name;
    const a11y::AccessNode* window = nullptr;  // the application's tree; none: no window node
    Rect window_rect;                          // the window in logical pixels
    bool window_active = false;
    Point window_origin;
    double scale = 1.0;
};

// Object paths follow node keys ("/org/a11y/atspi/accessible/" and the key in 16 hex digits),
// so the same thing keeps its object across frames; a node without a key takes one from its
// parent's path and its index, and a key seen twice in one tree is told apart by its count.
Snapshot build_snapshot(const SnapshotInput& input);

// One AT-SPI event: a signal of `interface` named `member` on the node at `path`, with the
// body (detail, detail1, detail2, value, {}).
struct Event {
    enum class Value : std::uint8_t { Int, Text, Object };
    std::string path;
    std::string interface;
    std::string member;
    std::string detail;
    std::int32_t detail1 = 0;
    std::int32_t detail2 = 0;
    Value value_kind = Value::Int;
    std::string value;  // the text, or the object path of an Object value

    bool operator==(const Event&) const = default;
};

// What changed from `before` to `after`: children removed and added (per parent that is in
// both), names and descriptions, the focused, selected, checked and active states, text edits
// and caret moves of text nodes, and the newly focused node.
std::vector<Event> diff(const Snapshot& before, const Snapshot& after);

}  // namespace welm_ui::atspi
