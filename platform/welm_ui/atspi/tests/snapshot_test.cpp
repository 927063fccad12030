/*
 * Tests for the AT-SPI snapshot. Small access trees, mostly the chat-like `Window`, go through
 * `build_snapshot` with fixed window geometry. The checks cover role mapping, object paths, state
 * bits, character-addressed text, pixel extents and hit testing. The last test applies one change
 * at a time and compares the events `diff` reports between the two snapshots with the expected
 * strings.
 */
#include "welm_ui/atspi/snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace welm_ui::atspi {
namespace {

// Builds a node with a role, label and optional semantic id. A key is derived only from a
// non-empty id, so a node built without an id has no key of its own and takes its path from its
// parent's path and its index.
a11y::AccessNode node(std::uint8_t role, std::string label, std::string id = {}) {
    a11y::AccessNode n;
    n.role = role;
    n.label = std::move(label);
    n.semantic_id = std::move(id);
    if (!n.semantic_id.empty()) n.key = a11y::node_key({n.semantic_id});
    return n;
}

// A list item with no semantic id, so no actions, but with a key from {id, "message"}. That keeps
// a stable path for each message across frames.
a11y::AccessNode message(std::string id, std::string label) {
    a11y::AccessNode n = node(a11y::role::list_item, std::move(label));
    n.key = a11y::node_key({id, "message"});
    return n;
}

// A window like the chat's: a few targets, a text input, and a list of messages without bounds.
struct Window {
    a11y::AccessNode send = node(a11y::role::button, "Send message", "chat.send");
    a11y::AccessNode composer =
        node(a11y::role::multi_line_text, "Message composer", "chat.composer");
    a11y::AccessNode toggle = node(a11y::role::toggle_button, "Mute microphone", "chat.call-mute");
    a11y::AccessNode channel = node(a11y::role::list_item, "general", "chat.channel:c_general");
    std::vector<a11y::AccessNode> messages{message("m_1", "Ada: hello"), message("m_2", "Bo: hi")};

    // The value and selection are given in bytes. The snapshot must turn them into characters:
    // "héllo world" is 12 bytes but 11 characters, so the caret at byte 3 becomes character 2.
    Window() {
        send.bounds = Rect{900, 700, 960, 740};
        composer.bounds = Rect{300, 700, 890, 740};
        composer.value = "h\xc3\xa9llo world";
        composer.text_selection = std::pair<std::size_t, std::size_t>{3, 3};  // after "hé"
        toggle.toggled = true;
        channel.selected = false;
        channel.bounds = Rect{0, 100, 240, 130};
    }

    // A window with five children, in the order channel, composer, send, toggle, list, which puts
    // send at index 2. The window node has no bounds, so its extents fall back to `window_rect`.
    a11y::AccessNode tree() const {
        a11y::AccessNode list = node(a11y::role::list, "Messages");
        list.key = a11y::node_key({"message-list"});
        a11y::AccessNode root = node(a11y::role::window, "Chat");
        return a11y::AccessNode::with_children(
            root,
            {channel, composer, send, toggle, a11y::AccessNode::with_children(list, messages)});
    }
};

// The origin and scale fix the expected pixel numbers. Screen x is logical x × 2 + 100 and screen
// y is logical y × 2 + 50.
Snapshot snapshot_of(const a11y::AccessNode& tree) {
    SnapshotInput input;
    input.application_name = "Chat";
    input.window = &tree;
    input.window_rect = Rect{0, 0, 1280, 800};
    input.window_origin = Point{100, 50};
    input.scale = 2.0;
    return build_snapshot(input);
}

// Linear search by semantic id. On a miss it records a failure and returns the application node,
// so the test keeps running instead of crashing.
const Node& by_id(const Snapshot& s, std::string_view id) {
    for (const Node& n : s.nodes) {
        if (n.id == id) return n;
    }
    ADD_FAILURE() << "no node " << id;
    return s.nodes.front();
}

// Both text_field and multi_line_text map to entry. Code 0 and the out-of-table 200 both fall back
// to unknown.
TEST(AtspiSnapshot, RolesFollowOneTable) {
    const std::vector<std::pair<std::uint8_t, std::uint32_t>> table = {
        {a11y::role::window, role::frame},
        {a11y::role::navigation_entry, role::page_tab},
        {a11y::role::list, role::list},
        {a11y::role::list_item, role::list_item},
        {a11y::role::menu, role::popup_menu},
        {a11y::role::menu_item, role::menu_item},
        {a11y::role::button, role::push_button},
        {a11y::role::toggle_button, role::toggle_button},
        {a11y::role::text_field, role::entry},
        {a11y::role::multi_line_text, role::entry},
        {a11y::role::heading, role::heading},
        {a11y::role::dialog, role::dialog},
        {a11y::role::panel, role::panel},
        {0, role::unknown},
        {200, role::unknown},
    };
    for (const auto& [code, expected] : table) EXPECT_EQ(atspi_role(code), expected) << int(code);
    EXPECT_EQ(role_name(role::push_button), "push button");
}

TEST(AtspiSnapshot, PublishesTheTreeUnderTheApplication) {
    const Window w;
    const Snapshot s = snapshot_of(w.tree());
    ASSERT_GE(s.nodes.size(), 2u);
    const Node& app = s.nodes[0];
    EXPECT_EQ(app.path, kRootPath);
    EXPECT_EQ(app.role, role::application);
    EXPECT_EQ(app.name, "Chat");
    ASSERT_EQ(app.children.size(), 1u);

    const Node& window = s.nodes[app.children[0]];
    EXPECT_EQ(window.role, role::frame);
    EXPECT_EQ(window.children.size(), 5u);
    EXPECT_EQ(window.extents, (Rect{0, 0, 1280, 800}));  // no bounds of its own: the window's

    const Node& send = by_id(s, "chat.send");
    EXPECT_EQ(send.role, role::push_button);
    EXPECT_EQ(send.name, "Send message");
    EXPECT_EQ(
        send.path, "/org/a11y/atspi/accessible/" + [] {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx",
                          static_cast<unsigned long long>(a11y::node_key({"chat.send"})));
            return std::string(hex);
        }());
    EXPECT_EQ(s.nodes[*send.parent].path, window.path);
    EXPECT_EQ(send.index_in_parent, 2u);
    EXPECT_TRUE(has(send.states, state::focusable));
    EXPECT_FALSE(has(send.states, state::checkable));

    const Node& toggle = by_id(s, "chat.call-mute");
    EXPECT_TRUE(has(toggle.states, state::checkable));
    EXPECT_TRUE(has(toggle.states, state::checked));
    const Node& channel = by_id(s, "chat.channel:c_general");
    EXPECT_TRUE(has(channel.states, state::selectable));
    EXPECT_FALSE(has(channel.states, state::selected));

    const Node& composer = by_id(s, "chat.composer");
    EXPECT_TRUE(composer.is_text);
    EXPECT_TRUE(has(composer.states, state::editable));
    EXPECT_TRUE(has(composer.states, state::multi_line));
    EXPECT_EQ(composer.text.size(), 11u);  // characters, not bytes
    // The caret given at byte 3 (after "hé") is reported as character 2.
    EXPECT_EQ(composer.selection_end, 2u);

    // The list has no bounds, nor have its messages; the messages are found by their keys.
    const Node& list = s.nodes[window.children[4]];
    EXPECT_EQ(list.role, role::list);
    EXPECT_TRUE(list.extents.is_empty());
    ASSERT_EQ(list.children.size(), 2u);
    EXPECT_EQ(s.nodes[list.children[1]].name, "Bo: hi");

    // The same tree gives the same paths; every path is unique.
    const Snapshot again = snapshot_of(w.tree());
    // Both snapshots come from equal trees, so the paths must match node for node.
    ASSERT_EQ(again.nodes.size(), s.nodes.size());
    for (std::size_t i = 0; i < s.nodes.size(); ++i)
        EXPECT_EQ(again.nodes[i].path, s.nodes[i].path);
    // `by_path` is keyed by path, so equal sizes mean no two nodes share a path.
    EXPECT_EQ(s.by_path.size(), s.nodes.size());
}

// Named actions replace the single click on the id. A button with `expanded` set gets expandable,
// and also expanded when it is true, but never checkable.
TEST(AtspiSnapshot, NamedActionsAndTheExpandedState) {
    a11y::AccessNode msg = message("m_1", "Ada: hello");
    msg.semantic_id = "message:m_1";
    msg.actions = {{"Add reaction", "message-action:12:m_1"}, {"Reply in thread", "message-action:13:m_1"}};
    a11y::AccessNode open = node(a11y::role::button, "Projects", "chat.category:cat_1");
    open.expanded = true;
    a11y::AccessNode closed = node(a11y::role::button, "Voice", "chat.category:cat_2");
    closed.expanded = false;
    const a11y::AccessNode tree =
        a11y::AccessNode::with_children(node(a11y::role::window, "Chat"), {msg, open, closed});
    const Snapshot s = snapshot_of(tree);

    const Node& m = by_id(s, "message:m_1");
    EXPECT_EQ(m.actions, (std::vector<std::pair<std::string, std::string>>{
                             {"Add reaction", "message-action:12:m_1"}, {"Reply in thread", "message-action:13:m_1"}}));
    EXPECT_TRUE(has(m.states, state::focusable));
    const Node& a = by_id(s, "chat.category:cat_1");
    const Node& b = by_id(s, "chat.category:cat_2");
    EXPECT_TRUE(has(a.states, state::expandable) && has(a.states, state::expanded));
    EXPECT_TRUE(has(b.states, state::expandable));
    EXPECT_FALSE(has(b.states, state::expanded) || has(b.states, state::checkable));

    // Expanding is told as a state change.
    a11y::AccessNode after = tree;
    // Only the third child, "Voice", changes, so exactly one StateChanged event with detail
    // "expanded" and detail1 1 is expected.
    after.children[2].expanded = true;
    const std::vector<Event> events = diff(s, snapshot_of(after));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].path, b.path);
    EXPECT_EQ(events[0].detail, "expanded");
    EXPECT_EQ(events[0].detail1, 1);
}

TEST(AtspiSnapshot, RepeatedKeysAndUnkeyedNodesGetPathsOfTheirOwn) {
    a11y::AccessNode root = node(a11y::role::window, "Chat");
    a11y::AccessNode twin = node(a11y::role::button, "Twin", "chat.twin");
    a11y::AccessNode plain = node(a11y::role::button, "Plain");
    root.children = {twin, twin, plain, plain};
    const Snapshot s = snapshot_of(root);
    EXPECT_EQ(s.by_path.size(), s.nodes.size());
    // The app, the window and four children make six nodes. The repeated key is told apart by its
    // count, and the two unkeyed nodes by their index under the window.
    EXPECT_EQ(s.nodes.size(), 6u);
}

TEST(AtspiSnapshot, TextInputsAreAddressedByCharacter) {
    a11y::AccessNode root = node(a11y::role::window, "Chat");
    a11y::AccessNode input = node(a11y::role::text_field, "Rename field", "chat.rename");
    input.value = std::string("ok \xff bad");  // repaired, never passed on as it is
    // The anchor at byte 99 lies past the end and is clamped to the character count. The caret at
    // 0 stays at 0.
    input.text_selection = std::pair<std::size_t, std::size_t>{99, 0};
    root.children = {input};
    const Snapshot s = snapshot_of(root);
    const Node& n = by_id(s, "chat.rename");
    // The lone 0xff byte comes out as U+FFFD (ef bf bd), which keeps the text valid UTF-8.
    EXPECT_EQ(n.text.bytes(), "ok \xef\xbf\xbd bad");
    EXPECT_TRUE(has(n.states, state::single_line));
    EXPECT_EQ(n.selection_start, n.text.size());  // anchor past the end, clamped
    EXPECT_EQ(n.selection_end, 0u);               // the caret
}

// The characters are h0 é1 ' '2 i3 s4 ' '5 ' '6 h7 … '\n'11 n12 e13 x14. Offsets 4 and 5 both fall
// in the word [3, 7) with its trailing spaces, and offset 14 falls in the second line, which
// starts at 12.
TEST(AtspiSnapshot, TextUnits) {
    const CharText text("h\xc3\xa9 is  here\nnext line");
    struct Case {
        std::size_t offset;
        TextUnit unit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {1, TextUnit::Character, "\xc3\xa9"},
        {0, TextUnit::Word, "h\xc3\xa9 "},
        {4, TextUnit::Word, "is  "},
        {5, TextUnit::Word, "is  "},  // white space belongs to the word before it
        {6, TextUnit::Line, "h\xc3\xa9 is  here\n"},
        {14, TextUnit::Line, "next line"},
        {14, TextUnit::Word, "next "},
        {99, TextUnit::Word, ""},
    };
    for (const Case& c : cases) {
        const auto [start, end] = unit_at(text, c.offset, c.unit);
        EXPECT_EQ(text.slice(start, end), c.expected) << c.offset;
    }
    // A start past the end gives an empty slice rather than a reversed one.
    EXPECT_EQ(text.slice(5, 2), "");
    EXPECT_EQ(text.char_at_byte(2), 1u);  // inside "é"
    EXPECT_EQ(text.at(1), U'\u00e9');
}

// Send's logical bounds are 900,700 to 960,740. At scale 2 that is 120×80 pixels at window
// 1800,1400, and adding the origin (100,50) gives screen 1900,1450. Parent coordinates equal
// window coordinates because the window node sits at 0,0.
TEST(AtspiSnapshot, ExtentsInScreenWindowAndParentPixels) {
    const Window w;
    const Snapshot s = snapshot_of(w.tree());
    const Node& send = by_id(s, "chat.send");
    EXPECT_EQ(s.pixel_extents(send, 0), (Snapshot::PixelRect{1900, 1450, 120, 80}));
    EXPECT_EQ(s.pixel_extents(send, 1), (Snapshot::PixelRect{1800, 1400, 120, 80}));
    EXPECT_EQ(s.pixel_extents(send, 2),
              (Snapshot::PixelRect{1800, 1400, 120, 80}));  // the window is at 0,0

    const Node& window = s.nodes[s.nodes[0].children[0]];
    // The point is given in screen pixels (coordinate type 0), 10 pixels inside send's screen
    // rectangle.
    const Node* hit = s.node_at(window, 1900 + 10, 1450 + 10, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->id, "chat.send");
    EXPECT_EQ(s.node_at(window, 10, 10, 1), nullptr);
}

// One independent change to a fresh `Window` and the events it must produce, in order, as
// `describe` formats them.
struct Step {
    std::string name;
    std::function<void(Window&)> change;
    std::vector<std::string> expected;  // "member detail d1 d2 @node"
};

// Names the target by semantic id, else by name, else by raw path. A Text value is appended in
// quotes, and an Object value is resolved to the name of the node at that path in `s`.
std::string describe(const Snapshot& s, const Event& e) {
    std::string who = e.path;
    if (const Node* n = s.find(e.path)) who = n->id.empty() ? n->name : n->id;
    std::string text = e.member + " " + e.detail + " " + std::to_string(e.detail1) + " " +
                       std::to_string(e.detail2) + " @" + who;
    if (e.value_kind == Event::Value::Text) text += " '" + e.value + "'";
    if (e.value_kind == Event::Value::Object) {
        if (const Node* n = s.find(e.value)) text += " " + n->name;
    }
    return text;
}

// Each step starts from a new `Window`, so its events are measured against the initial state, not
// against the previous step.
TEST(AtspiSnapshot, DiffTellsWhatChanged) {
    const std::vector<Step> steps = {
        {"nothing", [](Window&) {}, {}},
        {"a message arrives",
         [](Window& w) { w.messages.push_back(message("m_3", "Cy: new")); },
         {"ChildrenChanged add 2 0 @Messages Cy: new"}},
        {"a message goes",
         [](Window& w) { w.messages.erase(w.messages.begin()); },
         {"ChildrenChanged remove 0 0 @Messages Ada: hello"}},
        {"a label changes",
         [](Window& w) { w.channel.label = "general, 2 unread"; },
         {"PropertyChange accessible-name 0 0 @chat.channel:c_general 'general, 2 unread'"}},
        {"selection and toggle",
         [](Window& w) {
             w.channel.selected = true;
             w.toggle.toggled = false;
         },
         {"StateChanged selected 1 0 @chat.channel:c_general",
          "StateChanged checked 0 0 @chat.call-mute"}},
        {"focus moves to the composer",
         [](Window& w) { w.composer.focused = true; },
         {"StateChanged focused 1 0 @chat.composer", "Focus  0 0 @chat.composer"}},
        {"text is edited",
         [](Window& w) {
             // "héllo world" becomes "hélp world". After the common prefix "hél" (3 characters),
             // "lo" (2) is deleted and "p" (1) inserted at 3, with the delete reported first. The
             // caret at byte 4 is character 3.
             w.composer.value = "h\xc3\xa9lp world";
             w.composer.text_selection = std::pair<std::size_t, std::size_t>{4, 4};
         },
         {"TextChanged delete 3 2 @chat.composer 'lo'", "TextChanged insert 3 1 @chat.composer 'p'",
          "TextCaretMoved  3 0 @chat.composer"}},
    };
    for (const Step& step : steps) {
        Window w;
        const Snapshot before = snapshot_of(w.tree());
        step.change(w);
        const Snapshot after = snapshot_of(w.tree());
        std::vector<std::string> got;
        for (const Event& e : diff(before, after)) {
            // A removed child exists only in `before`, so its path is resolved there. Every other
            // event is resolved in `after`.
            got.push_back(describe(
                e.member == "ChildrenChanged" && e.detail == "remove" ? before : after, e));
        }
        EXPECT_EQ(got, step.expected) << step.name;
    }
}

}  // namespace
}  // namespace welm_ui::atspi
