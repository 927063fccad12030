#!/usr/bin/env bash
# Runs a test program against its own Xvfb server: a 1280x800 screen (WELM_XVFB_SCREEN, as
# WIDTHxHEIGHT, for another size) on a free display number, with the real X11 video driver (no
# dummy driver from the environment).
set -euo pipefail
unset SDL_VIDEODRIVER WAYLAND_DISPLAY
exec xvfb-run -a -s "-screen 0 ${WELM_XVFB_SCREEN:-1280x800}x24 -nolisten tcp" "$@"
