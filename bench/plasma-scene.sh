#!/usr/bin/env bash
# The cost of the magnifier in KDE Plasma's Wayland session, beside KWin's own zoom effect as the
# anchor: a private headless KWin 1920x1080 (tests/plasma/run-under-kwin.sh) shows the busy
# picture of the X11 scenes in a full-screen window, and the pointer moves along their path 50
# times a second through KWin's fake input. Per run and program, for S seconds:
#   baseline  KWin with the picture and the moving pointer, no magnifier
#   lupinara  this build, its own CPU and KWin's over the baseline (KWin composes the lens and
#             serves the screen copies and the script's calls)
#   zoom      KWin's zoom effect at 4x following the same pointer, KWin over the baseline
#
#   plasma-scene.sh [--runs N] [--seconds S]
#
# CPU figures are % of one core, from the scheduler's nanosecond account of each thread. The
# table gives the median of N runs (default 3) and each run's figure, for the spread.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${LUPINARA_BUILD_DIR:-$root/build/linux}"

usage() {
  echo "usage: $0 [--runs N] [--seconds S]" >&2
  exit 2
}

runs=3
seconds=20
inner=false
args=("$@")
while (($#)); do
  case "$1" in
    --runs) (($# >= 2)) || usage; runs="$2"; shift 2 ;;
    --seconds) (($# >= 2)) || usage; seconds="$2"; shift 2 ;;
    --inner) inner=true; shift ;;
    *) usage ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ && "$seconds" =~ ^[1-9][0-9]*$ ]] || usage

magnifier="$build/lupinara"
drive="$build/bench/lupinara_kwin_drive"

if ! $inner; then
  for file in "$magnifier" "$drive"; do
    [ -x "$file" ] || { echo "$0: $file is missing; build first (make build)" >&2; exit 1; }
  done
  command -v kwin_wayland >/dev/null || { echo "$0: kwin_wayland is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
  exec "$root/tests/plasma/run-under-kwin.sh" --allow-screenshots --size 1920x1080 -- "$0" --inner "${args[@]}"
fi

# --- In the KWin session -------------------------------------------------------------------------

kwin="$RUN_UNDER_KWIN_PID"
work="$(mktemp -d "${TMPDIR:-/tmp}/lupinara-plasma-bench.XXXXXX")"
picture=""
mover=""
program=""

stop() {  # stop PID: ends a process this script started and waits for it
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local status=$?
  stop "$program"
  stop "$mover"
  stop "$picture"
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

source "$here/measure.sh"
shortcut() {  # shortcut NAME: as if KWin's global shortcut NAME had been pressed
  gdbus call --session -d org.kde.kglobalaccel -o /component/kwin \
    -m org.kde.kglobalaccel.Component.invokeShortcut "$1" >/dev/null
}

results="$work/results"
: >"$results"

# measure NAME RUN [PID]: KWin's CPU (and PID's, with its peak RSS) over the next S seconds.
measure() {
  local t0 k0 p0=0 t1 k1 p1=0 elapsed rss=0
  t0=$(now); k0=$(cpu "$kwin"); [ -z "${3:-}" ] || p0=$(cpu "$3")
  sleep "$seconds"
  t1=$(now); k1=$(cpu "$kwin"); [ -z "${3:-}" ] || p1=$(cpu "$3")
  [ -z "${3:-}" ] || rss=$(peak_rss_kib "$3")
  elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
  echo "$1 $2 $(percent $((p1 - p0)) "$elapsed") $(percent $((k1 - k0)) "$elapsed") $((rss / 1024))" >>"$results"
}

# The zoom effect steps by its ZoomFactor: at 2, two steps in give 4x.
printf '[Effect-zoom]\nZoomFactor=2\n' >>"$XDG_CONFIG_HOME/kwinrc"
gdbus call --session -d org.kde.KWin -o /Effects -m org.kde.kwin.Effects.reconfigureEffect zoom >/dev/null

"$drive" picture >"$work/picture.log" 2>&1 &
picture=$!
sleep 1
# The box keeps the lens (pointer + 85, 45) and its block on the screen, as in the X11 scenes.
"$drive" move --hz 50 --box 200 150 1000 750 &
mover=$!
sleep 1

echo "Measuring: $runs run(s) of ${seconds}s each, in a headless KWin $(dpkg-query -W -f='${Version}' kwin-wayland 2>/dev/null) 1920x1080" >&2
for ((run = 1; run <= runs; run++)); do
  echo "  run $run/$runs" >&2
  measure baseline "$run"

  "$magnifier" >"$work/lupinara.log" 2>&1 &
  program=$!
  sleep 3
  kill -0 "$program" 2>/dev/null || { echo "$0: lupinara ended at start:" >&2; cat "$work/lupinara.log" >&2; exit 1; }
  measure lupinara "$run" "$program"
  stop "$program"
  program=""

  shortcut view_zoom_in
  shortcut view_zoom_in
  sleep 2
  measure zoom "$run"
  shortcut view_zoom_out
  shortcut view_zoom_out
  sleep 2
done

# --- The table -----------------------------------------------------------------------------------

# Over the baseline of the same run, so that the median is of the differences.
awk '$1 == "baseline" {base[$2] = $4; next}
     {k = $4 - base[$2]; printf "%s-over %s %.3f %.3f %.3f\n", $1, $2, $3, k, $3 + k}' "$results" >>"$results"

echo
echo "Plasma scene: pointer moving 50 times a second over the busy picture, KWin $(dpkg-query -W -f='${Version}' kwin-wayland 2>/dev/null) headless 1920x1080."
echo "CPU in % of one core, median of $runs run(s) of ${seconds}s. KWin's baseline (picture and pointer, no magnifier): $(median baseline 4) %."
echo
echo "| program | process | KWin over baseline | total | peak RSS |"
echo "|---|---|---|---|---|"
echo "| lupinara (this build) | $(median lupinara-over 3) | $(median lupinara-over 4) | $(median lupinara-over 5) | $(median lupinara 5) MiB |"
echo "| KWin's zoom effect at 4x | - | $(median zoom-over 4) | $(median zoom-over 5) | - |"
echo
echo "Totals in each run: lupinara $(each lupinara-over 5) %; zoom $(each zoom-over 5) %."
