#!/usr/bin/env bash
# Writes docs/demo-plasma.png, the README's screenshot of the magnifier in KDE Plasma's Wayland
# session: a private headless KWin (the Plasma tests' tests/plasma/run-under-kwin.sh) with the
# desktop picture and the window of small print of docs/demo.png, the magnifier from build/linux
# started on it, the pointer over the small print, and the whole screen as KWin composed it.
#
#   scripts/demo-plasma.sh [output.png]   (default: docs/demo-plasma.png; build first)
#
# Needs KWin's Wayland compositor and ImageMagick (both installed by `make test`).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/linux"
binary="$build/lupinara"
tool="$build/tests/plasma/lupinara_kwin_tool"
window="$build/tests/plasma/lupinara_plasma_window"
size=1280x720

if [[ "${1:-}" != --inside ]]; then
  output="$(realpath -m "${1:-$root/docs/demo-plasma.png}")"
  for file in "$binary" "$tool" "$window"; do
    [[ -x "$file" ]] || { echo "$0: no $file; build first (make build)" >&2; exit 1; }
  done
  for command in kwin_wayland convert; do
    command -v "$command" >/dev/null || { echo "$0: $command is missing (make test installs it)" >&2; exit 1; }
  done
  mkdir -p "$(dirname "$output")"
  exec "$root/tests/plasma/run-under-kwin.sh" --allow-screenshots --size "$size" -- "$0" --inside "$output"
fi

# From here on, in the KWin session, whose HOME and XDG folders are private already.
output="$2"
source "$root/scripts/demo-pictures.sh"
demo_start "$size"

# until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
until_true() {
  local tries=$(($1 * 10))
  shift
  until "$@" >/dev/null 2>&1; do
    ((--tries > 0)) || return 1
    sleep 0.1
  done
}

# A Wayland client cannot place its own windows: KWin does, told by the tool. The desktop picture
# is a borderless window kept below; the small print gets Breeze's frame, as any window would.
"$window" --caption desktop.png --image "$work/desktop.png" &
pids+=($!)
until_true 10 "$tool" place "$!" desktop.png 0 0 below borderless
"$window" --caption notes.png --image "$work/notes.png" &
pids+=($!)
until_true 10 "$tool" place "$!" notes.png 30 40

# Where the small print's inside starts: the frame's place plus Breeze's border and title bar,
# which the frame's size over the picture's gives.
read -r fx fy fw fh < <("$tool" windows | sed -n 's/^"notes.png".* at \([0-9-]*\),\([0-9-]*\) \([0-9]*\)x\([0-9]*\).*/\1 \2 \3 \4/p')
read -r nw nh < <(identify -format '%w %h\n' "$work/notes.png")
border=$(((fw - nw) / 2))
nx=$((fx + border)) ny=$((fy + fh - nh - border))
pointer=($((nx + demo_pointer_in_notes[0])) $((ny + demo_pointer_in_notes[1])))

"$binary" >"$work/lupinara.log" 2>&1 &
pids+=($!)
"$tool" move "${pointer[@]}"
want="at $((pointer[0] + 85)),$((pointer[1] + 45)) "
lens_placed() { "$tool" windows | grep '(lupinara, ' | grep -qF "$want"; }
until_true 20 lens_placed || {
  echo "$0: the lens did not come to ${want}; KWin's windows:" >&2
  "$tool" windows >&2
  cat "$work/lupinara.log" >&2
  exit 1
}
sleep 0.5  # a few more ticks, so that the picture is the one for this place

"$tool" capture "$work/screen.png"
demo_finish "$work/screen.png" "${pointer[0]}" "${pointer[1]}" "$output"
