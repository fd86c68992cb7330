#!/usr/bin/env bash
# Writes docs/demo.png, the README's screenshot: a virtual X display (Xvfb under openbox) with a
# desktop picture and a window of small print, the magnifier from build/linux started on it, the
# pointer over the small print, and the whole screen taken after a few ticks.
#
#   scripts/demo.sh [output.png]      (default: docs/demo.png; `make demo` builds first)
#
# Needs Xvfb, openbox, xdotool, xwininfo and ImageMagick (all installed by `make test`).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$root/build/linux/lupinara"
size=1280x720

if [[ "${1:-}" != --inside ]]; then
  output="$(realpath -m "${1:-$root/docs/demo.png}")"
  [[ -x "$binary" ]] || { echo "$0: no $binary; run 'make build' first" >&2; exit 1; }
  for tool in Xvfb openbox xdotool xwininfo convert display import; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (make test installs it)" >&2; exit 1; }
  done
  mkdir -p "$(dirname "$output")"
  exec "$root/tests/x11/run-under-xvfb.sh" --wm --size "$size" -- "$0" --inside "$output"
fi

# From here on, on the virtual display.
output="$2"
source "$root/scripts/demo-pictures.sh"
demo_start "$size"

# display exits with 1 after setting the root window's background, also when all went well.
display -window root "$work/desktop.png" || true
display -title 'notes.png' -geometry +30+40 "$work/notes.png" &
pids+=($!)
notes="$(timeout 20 xdotool search --sync --name 'notes.png' | head -n1)"
# Where openbox put the window's inside, below its title bar.
read -r nx ny < <(xwininfo -id "$notes" |
                  awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}')
pointer=($((nx + demo_pointer_in_notes[0])) $((ny + demo_pointer_in_notes[1])))

# The magnifier in a folder of its own, so that it leaves nothing in the user's home.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
(cd "$work" && HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/runtime" \
  exec "$binary") &
pids+=($!)

xdotool mousemove "${pointer[@]}"
want="$((pointer[0] + 85)),$((pointer[1] + 45))"
placed=false
for _ in $(seq 100); do
  for window in $(xdotool search --classname '^lupinara$' 2>/dev/null || true); do
    if xdotool getwindowgeometry "$window" 2>/dev/null | grep -q "Position: $want "; then
      placed=true
    fi
  done
  $placed && break
  sleep 0.1
done
$placed || { echo "$0: the magnifier's window did not come to $want" >&2; exit 1; }
sleep 0.5  # a few more ticks, so that the picture is the one for this place

import -window root "$work/screen.png"
demo_finish "$work/screen.png" "${pointer[0]}" "${pointer[1]}" "$output"
