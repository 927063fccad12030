#!/usr/bin/env bash
# Renders every screenshot scene in each theme at 1280x800, 800x600 and 480x800, each at text
# scale 1.0, 1.5 and 2.0, and lays them out in one contact sheet for review: one row per scene
# and theme, one column per size and scale. (The suite checks the same renders for colliding
# controls: chat_scene_geometry_test.)
#   scripts/contact-sheet.sh OUTPUT.png [SHOTS_DIR]
# SHOTS_DIR keeps the single shots (full size, named SCENE-THEME-WxH-xSCALE.png); without it they
# go to a temporary folder. CONTACT_SHEET_THEMES (default "dark light high-contrast") chooses the
# themes, WELM_SHOTS_REDUCE_MOTION reduced motion as in screenshot mode; CONTACT_SHEET_ZOOM
# (percent, default 50) sizes the thumbnails.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: scripts/contact-sheet.sh OUTPUT.png [SHOTS_DIR]" >&2
    exit 2
fi
output=$1
command -v montage > /dev/null || { echo "contact-sheet: montage (imagemagick) is missing" >&2; exit 1; }

if [ $# -eq 2 ]; then
    shots=$2
    mkdir -p "$shots"
else
    shots=$(mktemp -d)
    trap 'rm -rf "$shots"' EXIT
fi

bash "$top/scripts/build.sh" chat > /dev/null
chat="$top/build/apps/chat/src/startup/chat"

scenes=(narrow history compact starter people thread-narrow collaboration context msgmenu attach attach-loading
        attach-error edit composer call share floating-call-attached floating-call floating-call-hover
        floating-call-returning floating-call-returned)
sizes=(1280x800 800x600 480x800)
scales=(1.0 1.5 2.0)
read -r -a themes <<<"${CONTACT_SHEET_THEMES:-dark light high-contrast}"
zoom=${CONTACT_SHEET_ZOOM:-50}

tiles=()
for scene in "${scenes[@]}"; do
    for theme in "${themes[@]}"; do
        for scale in "${scales[@]}"; do
            for size in "${sizes[@]}"; do
                file="$shots/$scene-$theme-$size-x$scale.png"
                "$chat" --screenshot "$scene" --output "$file" --size "$size" --text-scale "$scale" \
                    --theme "$theme" > /dev/null
                tiles+=(-label "$scene  $theme  $size  x$scale" "$file")
            done
        done
    done
done

columns=$(( ${#sizes[@]} * ${#scales[@]} ))
mkdir -p "$(dirname "$output")"
montage "${tiles[@]}" -resize "$zoom%" -tile "${columns}x" -geometry +6+6 -background '#808080' -depth 8 \
    -font DejaVu-Sans -pointsize 14 "$output"
echo "contact-sheet: wrote $output (${#scenes[@]} scenes x ${#themes[@]} themes x $columns)"
