// Translation of SDL events into the layer's events (internal to the launch library).
#pragma once

#include <SDL.h>

#include <optional>
#include <vector>

#include "welm_ui/event.h"

namespace welm_ui::sdl {

struct Translated {
    Event event;
    EventContext context;
};

// What translation remembers between events.
struct TranslationState {
    std::optional<Point> last_pointer;  // physical pixels
    double pointer_scale = 1.0;         // physical pixels per SDL window coordinate
    bool suppress_text = false;         // the current key press already produced a character
};

// The modifier bits for SDL's key modifier state.
std::uint32_t modifier_bits(Uint16 mod);

// The layer's events for one SDL event (none for events the layer does not deliver; a button
// press at a new position is preceded by a pointer move there).
std::vector<Translated> translate(const SDL_Event& event, TranslationState& state);

}  // namespace welm_ui::sdl
