#!/usr/bin/env bash
# Installs what is missing, builds and starts the chat program. Arguments go to the program
# (for example `--screenshot starter --output shot.png`).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh" chat
exec "$top/build/apps/chat/src/startup/chat" "$@"
