// A text input of the window: its text, placeholder, caret, selection and focus.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace chat {

struct TextInput {
    std::string text;
    std::string placeholder;
    std::string local_author;
    float text_size = 15.0f;
    // By position: multi-line, Enter submits, wrap.
    std::array<bool, 3> options{};
    std::size_t cursor = 0;                        // byte offset in `text`
    std::optional<std::size_t> selection_anchor;  // byte offset; none: nothing selected
    bool focused = false;
    bool needs_redraw = false;

    // An input local to this window: empty, unfocused, caret at 0.
    static TextInput local(float text_size) {
        TextInput input;
        input.text_size = text_size;
        return input;
    }
};

}  // namespace chat
