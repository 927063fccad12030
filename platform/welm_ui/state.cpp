/*
 * Builds the frame state and keeps the text renderer's scale matched to the theme, at construction
 * and on every theme change.
 */
#include "welm_ui/state.h"

namespace welm_ui {

State::State(PresenceCtx presence, PermissionContext permissions, TextRenderer text, Theme theme)
    : presence_(std::move(presence)),
      permissions_(permissions),
      text_(std::move(text)),
      theme_(std::move(theme)) {
    text_.set_text_scale(theme_.text_scale);
}

void State::set_theme(Theme theme) {
    theme_ = std::move(theme);
    text_.set_text_scale(theme_.text_scale);
}

}  // namespace welm_ui
