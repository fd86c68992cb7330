#!/bin/sh
# Draws the desktop entry's icon with ImageMagick, the same magnifying glass over the window's
# blue-violet as the Windows icon (../windows/make-icon.sh), in the sizes installed under
# share/icons/hicolor. Run it after changing the drawing; the PNGs are kept in the repository so
# that the build does not need ImageMagick.
set -eu
cd "$(dirname "$0")"

convert -size 256x256 xc:none \
  -fill '#C4CAFA' -stroke '#5A64B4' -strokewidth 6 -draw 'roundrectangle 8,8 248,248 36,36' \
  -stroke '#3C3C50' -strokewidth 30 -draw 'line 150,150 222,222' \
  -fill '#F3F3FC' -stroke '#3C3C50' -strokewidth 16 -draw 'circle 104,104 104,34' \
  -fill none -stroke '#FFFFFF' -strokewidth 10 -draw 'arc 56,56 152,152 190,260' \
  -depth 8 -strip PNG32:lupinara-256.png
for size in 48 128; do
  convert lupinara-256.png -resize "${size}x${size}" -strip PNG32:"lupinara-$size.png"
done
