#!/bin/sh
# Draws the application icon, a magnifying glass over the window's blue-violet, with ImageMagick
# and writes Lupinara.ico in the sizes that Windows asks for. Run it after changing the drawing;
# the .ico is kept in the repository so that the build does not need ImageMagick.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 256x256 xc:none \
  -fill '#C4CAFA' -stroke '#5A64B4' -strokewidth 6 -draw 'roundrectangle 8,8 248,248 36,36' \
  -stroke '#3C3C50' -strokewidth 30 -draw 'line 150,150 222,222' \
  -fill '#F3F3FC' -stroke '#3C3C50' -strokewidth 16 -draw 'circle 104,104 104,34' \
  -fill none -stroke '#FFFFFF' -strokewidth 10 -draw 'arc 56,56 152,152 190,260' \
  "$work/icon-256.png"

for size in 16 24 32 48 64; do
  convert "$work/icon-256.png" -resize "${size}x${size}" "$work/icon-$size.png"
done
convert -depth 8 "$work/icon-16.png" "$work/icon-24.png" "$work/icon-32.png" "$work/icon-48.png" \
  "$work/icon-64.png" "$work/icon-256.png" Lupinara.ico
