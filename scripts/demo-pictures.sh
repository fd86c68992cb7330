# What the README's screenshots share, the same on every desktop: sourced by scripts/demo.sh and
# scripts/demo-plasma.sh inside their sessions. Needs ImageMagick and the DejaVu fonts.
#
#   demo_start WxH                  a folder of its own in $work, removed at exit with every process
#                                   in $pids, and the desktop and the window of small print in it
#   demo_finish SCREEN.png X Y OUT  the screen with the pointer drawn at (X, Y), written to OUT

# The pointer, from the small print's window's top-left corner: the block around it holds the
# start of the three lines and the swatches.
demo_pointer_in_notes=(56 63)

demo_start() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/lupinara-demo.XXXXXX")"
  pids=()
  trap demo_cleanup EXIT
  demo_pictures "$work" "$1"
}

demo_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# Screen copies leave the pointer out; an arrow where it is explains the picture.
demo_finish() {
  local screen="$1" px="$2" py="$3" output="$4"
  local arrow="$px,$py $px,$((py + 17)) $((px + 4)),$((py + 13)) $((px + 7)),$((py + 20)) $((px + 10)),$((py + 19)) $((px + 7)),$((py + 12)) $((px + 12)),$((py + 12))"
  convert "$screen" -fill black -stroke white -strokewidth 1 -draw "polygon $arrow" \
    -strip -define png:compression-level=9 "$output"
  echo "wrote $output ($(stat -c %s "$output") bytes)"
}

# demo_pictures FOLDER WxH: FOLDER/desktop.png (the screen's size) and FOLDER/notes.png.
demo_pictures() {
  local work="$1" size="$2" line colour x y body swatches draw
  # The desktop: a dark gradient with a few coloured discs.
  convert -size "$size" gradient:'#1f2a44'-'#3a2d5c' \
    -fill '#ff6b6b' -draw 'circle 1090,590 1090,500' \
    -fill '#feca57' -draw 'circle 1200,650 1200,590' \
    -fill '#48dbfb' -draw 'circle 960,660 960,610' \
    -fill '#1dd1a1' -draw 'circle 1215,500 1215,470' \
    -fill '#ff9ff3' -draw 'circle 880,560 880,540' \
    "$work/desktop.png"

  # A window of small print with a row of colour swatches.
  body=(
    'Twenty times a second it copies the 200 × 50 pixels around the pointer'
    'and shows them four times enlarged, smoothed, in a window just below.'
    'Ctrl+Alt+X ends it · Ctrl+Alt+B hides it · Ctrl+Alt+Z shows it again.'
  )
  swatches=('#e74c3c' '#e67e22' '#f1c40f' '#2ecc71' '#1abc9c' '#3498db' '#9b59b6' '#34495e')
  draw=(-font DejaVu-Sans -pointsize 11 -fill '#333333')
  y=52
  for line in "${body[@]}"; do
    draw+=(-annotate "+16+$y" "$line")
    y=$((y + 13))
  done
  x=16
  for colour in "${swatches[@]}"; do
    draw+=(-fill "$colour" -draw "rectangle $x,82 $((x + 18)),88")
    x=$((x + 22))
  done
  convert -size 560x300 xc:white \
    -font DejaVu-Sans-Bold -pointsize 15 -fill '#222244' \
    -annotate +16+28 'Lupinara — a magnifier that follows the pointer' \
    "${draw[@]}" \
    -fill '#dfe4ff' -draw 'rectangle 16,120 544,284' \
    -fill '#5a64b4' -draw 'rectangle 40,240 70,270' -draw 'rectangle 90,200 120,270' \
    -draw 'rectangle 140,170 170,270' -draw 'rectangle 190,215 220,270' \
    -draw 'rectangle 240,150 270,270' -draw 'rectangle 290,185 320,270' \
    "$work/notes.png"
}
