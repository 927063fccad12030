// Input events as the layer delivers them to widgets.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "welm_ui/geometry.h"

namespace welm_ui {

// Named keys, numbered in the order of the key names of the W3C UI Events standard
// (modifier keys, white-space keys, navigation keys, editing keys, UI keys).
enum class NamedKey : std::uint8_t {
    Alt = 0,
    AltGraph,
    CapsLock,
    Control,
    Fn,
    FnLock,
    Meta,
    NumLock,
    ScrollLock,
    Shift,
    Symbol,
    SymbolLock,
    Hyper,
    Super,
    Enter = 14,
    Tab = 15,
    Space,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    ArrowUp = 20,
    End = 21,
    Home,
    PageDown,
    PageUp,
    Backspace,
    Clear,
    Copy,
    CrSel,
    Cut,
    Delete,
    EraseEof,
    ExSel,
    Insert,
    Paste,
    Redo,
    Undo,
    Accept,
    Again,
    Attn,
    Cancel,
    ContextMenu,
    Escape = 42,
    F10,
};

// Modifier bits of an event context.
namespace modifiers {
inline constexpr std::uint32_t alt = 1;
inline constexpr std::uint32_t meta = 2;
inline constexpr std::uint32_t shift = 4;
inline constexpr std::uint32_t caps_lock = 8;
inline constexpr std::uint32_t alt_graph = 16;
inline constexpr std::uint32_t control = 32;
}  // namespace modifiers

// A key press or release: a named key, or a character given as its UTF-8 text. Typed text
// arrives as character presses (a blank is the character " ", not a named key).
struct KeyEvent {
    std::variant<NamedKey, std::string> key;
    bool released = false;

    bool is_named(NamedKey k) const {
        const NamedKey* n = std::get_if<NamedKey>(&key);
        return n != nullptr && *n == k;
    }
    const std::string* character() const { return std::get_if<std::string>(&key); }
};

// Text being composed by an input method (not yet committed). Only text inputs consume it.
struct TextCompositionEvent {
    std::string text;
    std::int32_t cursor = 0;  // in characters from the start of `text`
};

// The pointer moved to `position`, in physical pixels of the window.
struct PointerMoveEvent {
    Point position;
};

// A pointer button: 0 primary, 1 secondary, 2 and up the others.
struct PointerButtonEvent {
    std::uint8_t button = 0;
    bool released = false;
};

// A scroll in lines (wheel notches) or in pixels (physical). Positive y scrolls content toward
// its beginning (the wheel turned away from the user).
struct ScrollEvent {
    struct Lines {
        float x = 0.0f;
        float y = 0.0f;
    };
    struct Pixels {
        double x = 0.0;
        double y = 0.0;
    };
    std::variant<Lines, Pixels> delta;
};

// The window was resized to this logical size.
struct ResizeEvent {
    Size logical_size;
};

// The window gained or lost keyboard focus.
struct FocusEvent {
    bool focused = false;
};

// The window is closing (the user closed it, or the process was asked to end).
struct CloseEvent {};

using Event = std::variant<KeyEvent, TextCompositionEvent, PointerMoveEvent, PointerButtonEvent, ScrollEvent,
                           ResizeEvent, FocusEvent, CloseEvent>;

// What goes with every event: the modifier bits held, and a flag byte that is passed on
// unchanged to the widgets an application forwards the event to.
struct EventContext {
    std::uint32_t modifiers = 0;
    std::uint8_t flags = 0;

    bool shift() const { return (modifiers & modifiers::shift) != 0; }
    bool control() const { return (modifiers & modifiers::control) != 0; }
};

}  // namespace welm_ui
