#!/usr/bin/env bash
# Runs a test program against its own Xvfb server: a 1280x800 screen on a free display number,
# with the real X11 video driver (no dummy driver from the environment).
set -euo pipefail
unset SDL_VIDEODRIVER WAYLAND_DISPLAY
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
