// Avatars: a coloured disc with a person's initials.
#pragma once

#include <string>
#include <string_view>

namespace welm_ui {

struct Avatar {
    // The first character of the first word and of the last word of `name`, upper-cased, at
    // most two characters. Words are separated by white space; the empty name gives "".
    static std::string initials_for_name(std::string_view name);
};

}  // namespace welm_ui
