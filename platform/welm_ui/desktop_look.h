// The window's look: the theme and text scale the command line asks for, else what the desktop
// asks (desktop_portal/appearance.h).
#pragma once

#include "desktop_portal/appearance.h"
#include "welm_ui/launch_request.h"
#include "welm_ui/theme.h"

namespace welm_ui {

// The theme: the request's where given; else high contrast where the desktop asks for it, light
// for a light colour scheme, dark for a dark one or none. The text scale: the request's where
// given; else the desktop's text scaling factor, kept within the window's text scales; else 1.
Theme window_theme(const launch::LookRequest& asked, const desktop_portal::Appearance& desktop);

}  // namespace welm_ui
