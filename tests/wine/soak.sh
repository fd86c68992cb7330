#!/usr/bin/env bash
# The long Wine soak: Lupinara.exe from the windows preset runs for TICKS ticks at 20 Hz under
# Wine on Xvfb with openbox, the pointer wandering over the whole screen and Ctrl+Alt+B and
# Ctrl+Alt+Z pressed now and then. It prints the process's GDI objects, windows, handles,
# working set and private bytes after warm-up and at the end, and fails when any of them grew
# (memory: by more than 2 MiB), or when the magnifier stopped running or following.
#
#   soak.sh [--ticks N] [--walk N] [--windows-build DIR] [--prefix-cache DIR]
#
# --ticks          ticks after the warm-up of 100; 2000 (100 s) when not given
# --walk           the pointer's wander, to repeat a run (the driver prints the one it used)
# --windows-build  the windows preset's build folder (build/windows)
# --prefix-cache   the booted Wine prefix kept between runs (build/linux/wine-prefix-template,
#                  the one the Linux build's Wine tests use)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

usage() {
  echo "usage: $0 [--ticks N] [--walk N] [--windows-build DIR] [--prefix-cache DIR]" >&2
  exit 2
}

ticks=2000
walk=()
windows_build="$root/build/windows"
cache="$root/build/linux/wine-prefix-template"
while (($#)); do
  (($# >= 2)) || usage
  case "$1" in
    --ticks) ticks="$2" ;;
    --walk) walk=("$2") ;;
    --windows-build) windows_build="$2" ;;
    --prefix-cache) cache="$2" ;;
    *) usage ;;
  esac
  shift 2
done
[[ "$ticks" =~ ^[1-9][0-9]*$ ]] || usage

# The ticks themselves, and two minutes for the prefix, the start, the warm-up and the readings.
timeout=$((ticks / 20 + 120))
status=0
"$here/run-wine-test.sh" --windows-build "$windows_build" --prefix-cache "$cache" --timeout "$timeout" \
  -- soak "$ticks" "${walk[@]}" || status=$?
if ((status == 77)); then
  echo "$0: Lupinara.exe is not built: run cmake --preset windows && cmake --build --preset windows" >&2
  exit 1
fi
exit "$status"
