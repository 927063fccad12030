/*
 * Turns one SDL2 event into zero or more of the layer's events, each paired with a context that
 * holds modifier bits. `translate` is the entry point: it switches on the event type, maps SDL
 * codes through `named_key` and `button_number`, and reads and updates a caller-owned
 * `TranslationState`. That state carries the last pointer position, the scale from window
 * coordinates to pixels, and a flag that ties a key press to the text event after it. The flag and
 * the position only stay right when events are passed in the order SDL delivers them.
 */
#include "welm_ui/sdl_events.h"

namespace welm_ui::sdl {
namespace {

// Keys that carry no printable text map to a named key, and two pairs of SDL codes share one: main
// and keypad Enter, and Application and Menu. Any other key gives none, so `translate` falls back
// to its Control-character handling.
std::optional<NamedKey> named_key(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return NamedKey::Enter;
        case SDLK_TAB:
            return NamedKey::Tab;
        case SDLK_DOWN:
            return NamedKey::ArrowDown;
        case SDLK_LEFT:
            return NamedKey::ArrowLeft;
        case SDLK_RIGHT:
            return NamedKey::ArrowRight;
        case SDLK_UP:
            return NamedKey::ArrowUp;
        case SDLK_END:
            return NamedKey::End;
        case SDLK_HOME:
            return NamedKey::Home;
        case SDLK_PAGEDOWN:
            return NamedKey::PageDown;
        case SDLK_PAGEUP:
            return NamedKey::PageUp;
        case SDLK_BACKSPACE:
            return NamedKey::Backspace;
        case SDLK_DELETE:
            return NamedKey::Delete;
        case SDLK_INSERT:
            return NamedKey::Insert;
        case SDLK_ESCAPE:
            return NamedKey::Escape;
        case SDLK_APPLICATION:
        case SDLK_MENU:
            return NamedKey::ContextMenu;
        case SDLK_F10:
            return NamedKey::F10;
        default:
            return std::nullopt;
    }
}

// SDL numbers the buttons left 1, middle 2 and right 3, while the layer wants left 0, right 1 and
// middle 2, so middle and right trade places as well as shifting down. Other buttons keep their
// SDL number unchanged.
std::uint8_t button_number(Uint8 sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        default:
            return static_cast<std::uint8_t>(sdl_button);  // X1 = 4, X2 = 5
    }
}

// Used for events that carry no modifier state of their own, so it reads SDL's current keyboard
// modifiers instead; the second member is always 0 here.
EventContext current_context() { return EventContext{modifier_bits(static_cast<Uint16>(SDL_GetModState())), 0}; }

}  // namespace

// Each SDL group flag covers the left and the right key, so either side sets the layer bit; for
// example KMOD_LCTRL|KMOD_CAPS gives control|caps_lock.
std::uint32_t modifier_bits(Uint16 mod) {
    std::uint32_t bits = 0;
    if (mod & KMOD_ALT) bits |= modifiers::alt;
    if (mod & KMOD_GUI) bits |= modifiers::meta;
    if (mod & KMOD_SHIFT) bits |= modifiers::shift;
    if (mod & KMOD_CAPS) bits |= modifiers::caps_lock;
    if (mod & KMOD_MODE) bits |= modifiers::alt_graph;
    if (mod & KMOD_CTRL) bits |= modifiers::control;
    return bits;
}

std::vector<Translated> translate(const SDL_Event& e, TranslationState& state) {
    std::vector<Translated> out;
    switch (e.type) {
        case SDL_MOUSEMOTION: {
            // The position is scaled to physical pixels before it is stored, so the button case
            // compares values in the same units.
            const Point p{e.motion.x * state.pointer_scale, e.motion.y * state.pointer_scale};
            state.last_pointer = p;
            out.push_back({PointerMoveEvent{p}, current_context()});
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const Point p{e.button.x * state.pointer_scale, e.button.y * state.pointer_scale};
            // A move is sent first only when no position is known yet or the press is somewhere
            // else. For example, motion to (10,10) followed by a click at (10,10) gives only the
            // button event.
            if (!state.last_pointer || *state.last_pointer != p) {
                state.last_pointer = p;
                out.push_back({PointerMoveEvent{p}, current_context()});
            }
            // The second field is true for a release.
            out.push_back({PointerButtonEvent{button_number(e.button.button), e.type == SDL_MOUSEBUTTONUP},
                           current_context()});
            break;
        }
        case SDL_MOUSEWHEEL: {
            float x = e.wheel.preciseX;
            float y = e.wheel.preciseY;
            // With flipped (natural) scrolling SDL reports the values inverted, so both axes are
            // negated to restore the ordinary sense.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                x = -x;
                y = -y;
            }
            out.push_back({ScrollEvent{ScrollEvent::Lines{x, y}}, current_context()});
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const bool released = e.type == SDL_KEYUP;
            const EventContext context{modifier_bits(e.key.keysym.mod), 0};
            // Each new press clears the flag, so a suppression left over from an earlier press
            // cannot swallow this press's text.
            if (!released) state.suppress_text = false;
            if (auto key = named_key(e.key.keysym.sym)) {
                out.push_back({KeyEvent{*key, released}, context});
                break;
            }
            // With Control held (and not AltGr-style Control+Alt), a printable key becomes a
            // character event of its own, since no text arrives for it.
            const bool control = (e.key.keysym.mod & KMOD_CTRL) != 0 && (e.key.keysym.mod & KMOD_ALT) == 0;
            const SDL_Keycode sym = e.key.keysym.sym;
            // Only printable ASCII keycodes from 0x20 to 0x7E qualify, and SDL letter keycodes are
            // their lower-case ASCII, so Ctrl+C gives "c". On a press the flag makes the next text
            // event be dropped rather than repeat the character.
            if (control && sym >= 0x20 && sym < 0x7F) {
                out.push_back({KeyEvent{std::string(1, static_cast<char>(sym)), released}, context});
                if (!released) state.suppress_text = true;
            }
            break;
        }
        case SDL_TEXTINPUT: {
            // Drops exactly one text event after a Control character press, then clears the flag.
            if (state.suppress_text) {
                state.suppress_text = false;
                break;
            }
            const std::string text(e.text.text);
            // Committed text becomes a press only; no matching release is sent.
            if (!text.empty()) out.push_back({KeyEvent{text, false}, current_context()});
            break;
        }
        case SDL_TEXTEDITING:
            // The composition text and its cursor start are passed on as they are; the committed
            // text arrives later as SDL_TEXTINPUT.
            out.push_back({TextCompositionEvent{std::string(e.edit.text), e.edit.start}, current_context()});
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    out.push_back({FocusEvent{true}, current_context()});
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    out.push_back({FocusEvent{false}, current_context()});
                    break;
                default:
                    break;  // resizes and closing are delivered by the loop, which knows the sizes
            }
            break;
        default:
            break;
    }
    return out;
}

}  // namespace welm_ui::sdl
