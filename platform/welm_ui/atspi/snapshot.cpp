/*
 * Turns the window's access tree into a flat snapshot and answers geometry and text queries
 * against it, then compares two snapshots to produce AT-SPI events. build_snapshot puts the
 * application node at index 0, and Builder then appends the window subtree depth first, in
 * pre-order. Each node gets an object path, with by_path mapping that path back to the node's
 * index. Nodes record their parent and children as indices into the same vector. diff walks both
 * snapshots from their roots in parallel and returns removals, then additions, then name, state
 * and text changes, and a focus event last. CharText stores UTF-8 bytes with the byte offset of
 * each character start, so AT-SPI character offsets can be converted to byte ranges.
 */
#include "welm_ui/atspi/snapshot.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "utf8/utf8.h"
#include "welm_ui/dbus/bus.h"
#include "welm_ui/utf8.h"

namespace welm_ui::atspi {

namespace {

constexpr std::string_view kEventObject = "org.a11y.atspi.Event.Object";
constexpr std::string_view kEventFocus = "org.a11y.atspi.Event.Focus";

// Writes the key as 16 lowercase hex digits, most significant nibble first, so every node path has
// the same length; for example, key 0x2a becomes the prefix followed by "000000000000002a".
std::string key_path(std::uint64_t key) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string path(kNodePathPrefix);
    path.resize(kNodePathPrefix.size() + 16);
    for (std::size_t i = 0; i < 16; ++i)
        path[kNodePathPrefix.size() + i] = kDigits[(key >> (60 - 4 * i)) & 0xF];
    return path;
}

// Counts the node itself plus all of its descendants; build_snapshot uses the total to reserve the
// node vector and the path map up front.
std::size_t count_nodes(const a11y::AccessNode& node) {
    std::size_t n = 1;
    for (const a11y::AccessNode& child : node.children) n += count_nodes(child);
    return n;
}

bool is_text_role(std::uint8_t access_role) {
    return access_role == a11y::role::text_field || access_role == a11y::role::multi_line_text;
}

// An empty rectangle acts as the identity, so a child without extents does not drag the union out
// to the origin.
Rect union_of(const Rect& a, const Rect& b) {
    if (a.is_empty()) return b;
    if (b.is_empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Every node is enabled, sensitive, visible and showing. An optional selected, toggled or expanded
// field that is present adds the capability state (selectable, checkable or expandable), and a
// true value adds the matching current state as well. Text nodes are always focusable, even
// without an id or actions. A text node whose role is not text_field is reported as multi_line,
// including nodes that count as text only because they have a selection.
StateSet states_of(const a11y::AccessNode& source, bool is_text) {
    StateSet s =
        bit(state::enabled) | bit(state::sensitive) | bit(state::visible) | bit(state::showing);
    if (!source.semantic_id.empty() || !source.actions.empty()) s |= bit(state::focusable);
    if (source.focused) s |= bit(state::focused);
    if (source.selected) {
        s |= bit(state::selectable);
        if (*source.selected) s |= bit(state::selected);
    }
    if (source.toggled) {
        s |= bit(state::checkable);
        if (*source.toggled) s |= bit(state::checked);
    }
    if (source.expanded) {
        s |= bit(state::expandable);
        if (*source.expanded) s |= bit(state::expanded);
    }
    if (is_text) {
        s |= bit(state::editable) | bit(state::focusable) | bit(state::selectable_text);
        s |= source.role == a11y::role::text_field ? bit(state::single_line)
                                                   : bit(state::multi_line);
    }
    return s;
}

// The parent index passed to add must already be in the snapshot, because a key derived from
// position reads the parent's path.
class Builder {
  public:
    explicit Builder(Snapshot& snapshot) : s_(snapshot) {}

    std::size_t add(const a11y::AccessNode& source, std::size_t parent, std::size_t index,
                    std::optional<Rect> fallback_bounds) {
        Node node;
        // Without its own key, a node's key is derived from its parent's path and its index, so it
        // stays stable while the node keeps its place. If a path is already taken, it is rehashed
        // from itself with "again" until it is unique, so the node visited later gets the derived
        // path.
        std::uint64_t key = source.key
                                ? *source.key
                                : a11y::node_key({s_.nodes[parent].path, std::to_string(index)});
        node.path = key_path(key);
        while (s_.by_path.contains(node.path)) {
            key = a11y::node_key({node.path, "again"});
            node.path = key_path(key);
        }
        node.parent = parent;
        node.index_in_parent = index;
        node.access_role = source.role;
        node.role = atspi_role(source.role);
        node.level = source.level;
        node.name = dbus::dbus_text(source.label);
        node.description = dbus::dbus_text(source.description);
        node.id = dbus::dbus_text(source.semantic_id);
        for (const a11y::NodeAction& action : source.actions) {
            node.actions.emplace_back(dbus::dbus_text(action.name), dbus::dbus_text(action.semantic_id));
        }
        // A node counts as text if its role is a text role or if it reports a text selection,
        // whatever its role is.
        node.is_text = is_text_role(source.role) || source.text_selection.has_value();
        if (node.is_text) {
            node.text = CharText(dbus::dbus_text(source.value));
            if (source.text_selection) {
                // Selection byte offsets become character offsets, keeping their direction: start
                // is the anchor a and end is b. On ASCII text with a=5 and b=2, start becomes 5
                // and end becomes 2, so selection_end always holds the caret end.
                const auto [a, b] = *source.text_selection;
                node.selection_start = node.text.char_at_byte(std::min(a, b));
                node.selection_end = node.text.char_at_byte(std::max(a, b));
                if (b < a) std::swap(node.selection_start, node.selection_end);
            } else {
                // With no selection, the caret sits after the last character.
                node.selection_start = node.selection_end = node.text.size();
            }
        }
        node.synthetic = source.synthetic;
        node.states = states_of(source, node.is_text);
        // The first focused node in pre-order wins, and the value stored is the index this node is
        // about to take.
        if (source.focused && !s_.focused) s_.focused = s_.nodes.size();
        // Only the window receives fallback bounds, because children are added with nullopt. A
        // node with neither bounds nor a fallback takes the union of its children's extents after
        // they are built.
        if (source.bounds && !source.bounds->is_empty()) {
            node.extents = *source.bounds;
        } else if (fallback_bounds) {
            node.extents = *fallback_bounds;
        }
        // The index is fixed and registered before recursion, so the children see this node as
        // their parent and are appended after it.
        const std::size_t at = s_.nodes.size();
        s_.by_path.emplace(node.path, at);
        s_.nodes.push_back(std::move(node));
        s_.nodes[parent].children.push_back(at);

        Rect covered;
        for (std::size_t i = 0; i < source.children.size(); ++i) {
            const std::size_t child = add(source.children[i], at, i, std::nullopt);
            covered = union_of(covered, s_.nodes[child].extents);
        }
        if (s_.nodes[at].extents.is_empty()) s_.nodes[at].extents = covered;
        return at;
    }

  private:
    Snapshot& s_;
};

// Finds the longest common prefix and suffix in characters, then reports the middle as one delete
// of the old text followed by one insert of the new text, both at offset prefix. For example,
// "hello" to "help" gives prefix 3 and suffix 0, so "lo" is deleted and "p" is inserted at 3.
void append_text_change(std::vector<Event>& events, const Node& before, const Node& after) {
    const CharText& a = before.text;
    const CharText& b = after.text;
    if (a.bytes() != b.bytes()) {
        std::size_t prefix = 0;
        while (prefix < a.size() && prefix < b.size() && a.at(prefix) == b.at(prefix)) ++prefix;
        std::size_t suffix = 0;
        // The suffix is limited to what remains after the prefix, so the two never overlap: "aa"
        // to "aaa" gives prefix 2, suffix 0, and a single insert of "a" at 2.
        while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
               a.at(a.size() - 1 - suffix) == b.at(b.size() - 1 - suffix)) {
            ++suffix;
        }
        const std::size_t removed = a.size() - prefix - suffix;
        const std::size_t inserted = b.size() - prefix - suffix;
        if (removed > 0) {
            events.push_back({after.path, std::string(kEventObject), "TextChanged", "delete",
                              static_cast<std::int32_t>(prefix), static_cast<std::int32_t>(removed),
                              Event::Value::Text, a.slice(prefix, prefix + removed)});
        }
        if (inserted > 0) {
            events.push_back({after.path, std::string(kEventObject), "TextChanged", "insert",
                              static_cast<std::int32_t>(prefix),
                              static_cast<std::int32_t>(inserted), Event::Value::Text,
                              b.slice(prefix, prefix + inserted)});
        }
    }
    // Only the caret end is compared, so a change to the anchor alone produces no event; the event
    // carries the new caret offset.
    if (before.selection_end != after.selection_end) {
        events.push_back({after.path, std::string(kEventObject), "TextCaretMoved", "",
                          static_cast<std::int32_t>(after.selection_end), 0, Event::Value::Int,
                          ""});
    }
}

// Only these states produce StateChanged events; changes to other bits, such as checkable or
// editable, are not reported.
constexpr std::pair<unsigned, std::string_view> kReportedStates[] = {
    {state::focused, "focused"},
    {state::selected, "selected"},
    {state::checked, "checked"},
    {state::expanded, "expanded"},
    {state::active, "active"},
};

}  // namespace

// Both text roles map to entry, and any role not listed here becomes unknown.
std::uint32_t atspi_role(std::uint8_t access_role) {
    switch (access_role) {
        case a11y::role::window:
            return role::frame;
        case a11y::role::navigation_entry:
            return role::page_tab;
        case a11y::role::list:
            return role::list;
        case a11y::role::list_item:
            return role::list_item;
        case a11y::role::menu:
            return role::popup_menu;
        case a11y::role::menu_item:
            return role::menu_item;
        case a11y::role::button:
            return role::push_button;
        case a11y::role::toggle_button:
            return role::toggle_button;
        case a11y::role::text_field:
            return role::entry;
        case a11y::role::multi_line_text:
            return role::entry;
        case a11y::role::heading:
            return role::heading;
        case a11y::role::dialog:
            return role::dialog;
        case a11y::role::panel:
            return role::panel;
        default:
            return role::unknown;
    }
}

// Gives the AT-SPI role's name as the protocol spells it; roles not listed here come back as
// "unknown".
std::string_view role_name(std::uint32_t atspi) {
    switch (atspi) {
        case role::dialog:
            return "dialog";
        case role::frame:
            return "frame";
        case role::list:
            return "list";
        case role::list_item:
            return "list item";
        case role::menu_item:
            return "menu item";
        case role::page_tab:
            return "page tab";
        case role::panel:
            return "panel";
        case role::popup_menu:
            return "popup menu";
        case role::push_button:
            return "push button";
        case role::toggle_button:
            return "toggle button";
        case role::application:
            return "application";
        case role::entry:
            return "entry";
        case role::heading:
            return "heading";
        case role::invalid:
            return "invalid";
        default:
            return "unknown";
    }
}

// Records the byte offset at which each character starts, stepping by each sequence's length.
// slice, at and char_at_byte all use this list to turn character offsets into bytes.
CharText::CharText(std::string text) : bytes_(std::move(text)) {
    for (std::size_t i = 0; i < bytes_.size(); i += welm::utf8::sequence_length(bytes_, i)) {
        starts_.push_back(i);
    }
}

// Clamps both ends, so out-of-range or reversed offsets give a shortened or empty string instead
// of failing. For example, "héllo" has starts 0,1,3,4,5, and slice(1,3) returns bytes 1 to 3,
// which is "él".
std::string CharText::slice(std::size_t start, std::size_t end) const {
    start = std::min(start, size());
    end = std::clamp(end, start, size());
    const std::size_t from = start < size() ? starts_[start] : bytes_.size();
    const std::size_t to = end < size() ? starts_[end] : bytes_.size();
    return bytes_.substr(from, to - from);
}

// upper_bound finds the first character start after the byte, and stepping back one gives the
// character that contains it, even from the middle of a sequence. Byte 2 in "héllo" maps to
// character 1. Bytes at or past the end map to the character count.
std::size_t CharText::char_at_byte(std::size_t byte) const {
    if (byte >= bytes_.size()) return size();
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), byte);
    return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

char32_t CharText::at(std::size_t index) const {
    // A zero result for out-of-range offsets lets the scanning loops compare past either end
    // without checking bounds first.
    if (index >= size()) return 0;
    return welm::utf8::decode_at(bytes_, starts_[index]);
}

// Returns the half-open character range of the unit that contains offset; an offset at or past the
// end gives an empty range at the end. Any unit other than Character and Line is treated as a
// word.
std::pair<std::size_t, std::size_t> unit_at(const CharText& text, std::size_t offset,
                                            TextUnit unit) {
    const std::size_t n = text.size();
    if (offset >= n) return {n, n};
    if (unit == TextUnit::Character) return {offset, offset + 1};
    if (unit == TextUnit::Line) {
        std::size_t start = offset;
        while (start > 0 && text.at(start - 1) != U'\n') --start;
        std::size_t end = offset;
        while (end < n && text.at(end) != U'\n') ++end;
        // A line's range runs from just after the previous newline up to and including its own
        // newline.
        if (end < n) ++end;  // the line break belongs to its line
        return {start, end};
    }
    // A word's range is the word plus the white space after it. From "ab  cd", offset 3 (a space)
    // gives {0,4} and offset 4 gives {4,6}.
    const auto space = [&](std::size_t i) { return utf8::is_white_space(text.at(i)); };
    std::size_t start = offset;
    if (space(start)) {
        // White space belongs to the word before it.
        while (start > 0 && space(start - 1)) --start;
    }
    while (start > 0 && !space(start - 1)) --start;
    std::size_t end = start;
    while (end < n && !space(end)) ++end;
    while (end < n && space(end)) ++end;
    return {start, end};
}

// The returned pointer points into nodes, and is null for an unknown path.
const Node* Snapshot::find(std::string_view path) const {
    const auto it = by_path.find(std::string(path));
    return it == by_path.end() ? nullptr : &nodes[it->second];
}

// Scales the logical extents and rounds each edge separately, then takes the width and height from
// the rounded edges. With scale 2, left 10.3 and right 20.6 give x 21 and width 20. Coordinate
// type 0 adds the window origin, which is already in pixels. Type 2 subtracts the parent's scaled
// top-left corner. Any other type is left relative to the window.
Snapshot::PixelRect Snapshot::pixel_extents(const Node& node, std::uint32_t coord_type) const {
    const Rect& r = node.extents;
    const auto px = [&](double v) { return static_cast<std::int32_t>(std::lround(v * scale)); };
    PixelRect out{px(r.left), px(r.top), px(r.right) - px(r.left), px(r.bottom) - px(r.top)};
    if (coord_type == 0) {
        out.x += static_cast<std::int32_t>(std::lround(window_origin.x));
        out.y += static_cast<std::int32_t>(std::lround(window_origin.y));
    } else if (coord_type == 2 && node.parent) {
        const Rect& p = nodes[*node.parent].extents;
        out.x -= px(p.left);
        out.y -= px(p.top);
    }
    return out;
}

// Undoes pixel_extents: it removes the window origin before dividing for type 0, and adds the
// parent's logical corner for type 2. It then descends from within, taking at each level the last
// child that contains the point. It returns the deepest match, or null when no child of within
// contains the point; within itself is never returned.
const Node* Snapshot::node_at(const Node& within, std::int32_t x, std::int32_t y,
                              std::uint32_t coord_type) const {
    Point p{x / scale, y / scale};
    if (coord_type == 0) {
        p = {(x - window_origin.x) / scale, (y - window_origin.y) / scale};
    } else if (coord_type == 2 && within.parent) {
        p.x += nodes[*within.parent].extents.left;
        p.y += nodes[*within.parent].extents.top;
    }
    const Node* found = nullptr;
    const Node* current = &within;
    // Later siblings are drawn over earlier ones: look at them first.
    for (bool descended = true; descended;) {
        descended = false;
        for (auto it = current->children.rbegin(); it != current->children.rend(); ++it) {
            const Node& child = nodes[*it];
            if (child.extents.contains(p)) {
                found = &child;
                current = &child;
                descended = true;
                break;
            }
        }
    }
    return found;
}

Snapshot build_snapshot(const SnapshotInput& input) {
    Snapshot s;
    s.window_origin = input.window_origin;
    // A scale of zero or below is replaced by 1, because node_at divides by it.
    s.scale = input.scale > 0.0 ? input.scale : 1.0;
    Node app;
    app.path = std::string(kRootPath);
    app.role = role::application;
    app.name = dbus::dbus_text(input.application_name);
    app.states =
        bit(state::enabled) | bit(state::sensitive) | bit(state::visible) | bit(state::showing);
    s.by_path.emplace(app.path, 0);
    s.nodes.push_back(std::move(app));
    // Without a window, the snapshot holds only the application node, whose extents stay empty.
    if (input.window != nullptr) {
        const std::size_t total = 1 + count_nodes(*input.window);
        s.nodes.reserve(total);
        s.by_path.reserve(total);
        Builder builder(s);
        // The window becomes the application's only child, at index 0, and takes window_rect if it
        // has no bounds of its own.
        const std::size_t at = builder.add(*input.window, 0, 0, input.window_rect);
        Node& window = s.nodes[at];
        if (input.window_active) window.states |= bit(state::active);
        window.states |= bit(state::resizable);
        // The application node's extents are copied from the window's, since the window is its
        // only content.
        s.nodes[0].extents = window.extents;
    }
    return s;
}

namespace {

// Compares one node that both snapshots hold, then its children: those at the same place at the
// start and the end of both lists pair up in order, the rest are matched by path.
class Differ {
  public:
    Differ(const Snapshot& before, const Snapshot& after) : before_(before), after_(after) {}

    // All events for a pair are reported on the new path. Name and description changes carry the
    // new text. Each reported state carries 1 when it was gained and 0 when it was lost. A node
    // that only now becomes text produces no text events.
    void node(const Node& was, const Node& now) {
        if (was.name != now.name) {
            changes.push_back({now.path, std::string(kEventObject), "PropertyChange",
                               "accessible-name", 0, 0, Event::Value::Text, now.name});
        }
        if (was.description != now.description) {
            changes.push_back({now.path, std::string(kEventObject), "PropertyChange",
                               "accessible-description", 0, 0, Event::Value::Text,
                               now.description});
        }
        if (was.states != now.states) {
            for (const auto& [s, name] : kReportedStates) {
                if (has(was.states, s) == has(now.states, s)) continue;
                changes.push_back({now.path, std::string(kEventObject), "StateChanged",
                                   std::string(name), has(now.states, s) ? 1 : 0, 0,
                                   Event::Value::Int, ""});
            }
        }
        if (was.is_text && now.is_text) append_text_change(changes, was, now);
        children(was, now);
    }

    std::vector<Event> removals;
    std::vector<Event> additions;
    std::vector<Event> changes;

  private:
    const Node& old_child(const Node& was, std::size_t i) const {
        return before_.nodes[was.children[i]];
    }
    const Node& new_child(const Node& now, std::size_t i) const {
        return after_.nodes[now.children[i]];
    }

    // For example, with old children [A,B,C] and new children [A,X,C], A and C pair up in order, B
    // gets a remove event and X gets an add event. The tail scan is limited to what the head scan
    // left, so no child is paired twice.
    void children(const Node& was, const Node& now) {
        const std::size_t old_n = was.children.size();
        const std::size_t new_n = now.children.size();
        std::size_t head = 0;
        while (head < old_n && head < new_n &&
               old_child(was, head).path == new_child(now, head).path) {
            node(old_child(was, head), new_child(now, head));
            ++head;
        }
        std::size_t tail = 0;
        while (tail < old_n - head && tail < new_n - head &&
               old_child(was, old_n - 1 - tail).path == new_child(now, new_n - 1 - tail).path) {
            node(old_child(was, old_n - 1 - tail), new_child(now, new_n - 1 - tail));
            ++tail;
        }
        // When every child paired in order, the lists are identical and no map is built.
        if (head + tail == old_n && head + tail == new_n) return;
        std::unordered_map<std::string_view, const Node*> old_middle;
        for (std::size_t i = head; i < old_n - tail; ++i)
            old_middle.emplace(old_child(was, i).path, &old_child(was, i));
        std::unordered_map<std::string_view, const Node*> new_middle;
        for (std::size_t i = head; i < new_n - tail; ++i)
            new_middle.emplace(new_child(now, i).path, &new_child(now, i));
        // Removals from the last index down, so each index is right when it is applied.
        for (std::size_t i = old_n - tail; i-- > head;) {
            const Node& child = old_child(was, i);
            if (new_middle.contains(child.path)) continue;
            removals.push_back({now.path, std::string(kEventObject), "ChildrenChanged", "remove",
                                static_cast<std::int32_t>(child.index_in_parent), 0,
                                Event::Value::Object, child.path});
        }
        // A new middle child found among the old middle is compared in place; otherwise it is
        // announced with its new index, and its own subtree produces no further events.
        for (std::size_t i = head; i < new_n - tail; ++i) {
            const Node& child = new_child(now, i);
            const auto moved = old_middle.find(child.path);
            if (moved != old_middle.end()) {
                node(*moved->second, child);
                continue;
            }
            additions.push_back({now.path, std::string(kEventObject), "ChildrenChanged", "add",
                                 static_cast<std::int32_t>(child.index_in_parent), 0,
                                 Event::Value::Object, child.path});
        }
    }

    const Snapshot& before_;
    const Snapshot& after_;
};

}  // namespace

// Both roots are at index 0, so comparison starts from the two application nodes. Only a
// default-constructed, empty snapshot returns no events.
std::vector<Event> diff(const Snapshot& before, const Snapshot& after) {
    if (before.nodes.empty() || after.nodes.empty()) return {};
    Differ differ(before, after);
    differ.node(before.nodes[0], after.nodes[0]);
    std::vector<Event> events = std::move(differ.removals);
    events.insert(events.end(), differ.additions.begin(), differ.additions.end());
    events.insert(events.end(), differ.changes.begin(), differ.changes.end());
    const Node* was_focused = before.focused ? &before.nodes[*before.focused] : nullptr;
    const Node* now_focused = after.focused ? &after.nodes[*after.focused] : nullptr;
    // A focus event is sent when a focused node exists and differs by path from the old one;
    // losing focus without a new target produces no event.
    if (now_focused != nullptr &&
        (was_focused == nullptr || was_focused->path != now_focused->path)) {
        events.push_back({now_focused->path, std::string(kEventFocus), "Focus", "", 0, 0,
                          Event::Value::Int, ""});
    }
    return events;
}

}  // namespace welm_ui::atspi
