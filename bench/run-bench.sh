#!/usr/bin/env bash
# The cost of the magnifier at work, measured on a private Xvfb 1920x1080 with openbox in three
# scenes, then the microbenchmark of one refresh and its steps. The scenes:
#   moving    the pointer moves 50 times a second
#   still     the pointer rests over a screen that does not change (someone reading)
#   changing  the pointer rests over a region redrawn every 50 ms (a clock, a video)
#
#   run-bench.sh [--peers] [--scenes LIST] [--runs N] [--seconds S] [--no-micro]
#
# --peers     measure xzoom and KMag (Debian's packages) in the same run, side by side, in every
#             scene, and give our total as a multiple of theirs
# --scenes    a comma-separated list of the scenes above (default: all three)
# --runs      how many times each program is measured; the table gives the median (default 3)
# --seconds   length of one measurement (default 20)
# --no-micro  skip the microbenchmark
#
# Per program and run: the program's own CPU (the scheduler's account of its threads), the X server's and the
# window manager's CPU above a baseline taken in the same run and scene with no magnifier, the refresh rate (redraws of its window, seen through DAMAGE by lupinara_xdrive), the
# window moves per second, context switches per second and peak RSS (VmHWM). CPU figures are % of
# one core, from the scheduler's nanosecond account of each thread.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${LUPINARA_BUILD_DIR:-$root/build/linux}"

usage() {
  echo "usage: $0 [--peers] [--scenes moving,still,changing] [--runs N] [--seconds S] [--no-micro]" >&2
  exit 2
}

peers=false
scenes="moving,still,changing"
runs=3
seconds=20
micro=true
inner=false
args=("$@")
while (($#)); do
  case "$1" in
    --peers) peers=true; shift ;;
    --scenes) (($# >= 2)) || usage; scenes="$2"; shift 2 ;;
    --runs) (($# >= 2)) || usage; runs="$2"; shift 2 ;;
    --seconds) (($# >= 2)) || usage; seconds="$2"; shift 2 ;;
    --no-micro) micro=false; shift ;;
    --inner) inner=true; shift ;;
    *) usage ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ && "$seconds" =~ ^[1-9][0-9]*$ ]] || usage
IFS=, read -r -a scene_list <<<"$scenes"
for scene in "${scene_list[@]}"; do
  case "$scene" in moving | still | changing) ;; *) usage ;; esac
done

magnifier="$build/lupinara"
xdrive="$build/bench/lupinara_xdrive"
microbench="$build/bench/lupinara_bench"

if ! $inner; then
  for file in "$magnifier" "$xdrive" "$microbench"; do
    [ -x "$file" ] || { echo "$0: $file is missing; build first (make build)" >&2; exit 1; }
  done
  for tool in Xvfb openbox xdotool; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
  done
  exec "$root/tests/x11/run-under-xvfb.sh" --wm --size 1920x1080 -- "$0" --inner "${args[@]}"
fi

# --- On the private display ------------------------------------------------------------------------

# child_named PARENT NAME: the process id of PARENT's child called NAME, from /proc.
child_named() {
  local stat line comm rest
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    comm=${line#*\(}
    comm=${comm%\)*}
    rest=${line##*\) }
    read -r _ parent _ <<<"$rest"
    if [ "$parent" = "$1" ] && [ "$comm" = "$2" ]; then
      echo "${line%% *}"
      return
    fi
  done
}

# run-under-xvfb.sh started the server and the window manager beside this script.
xserver=$(child_named "$PPID" Xvfb)
wm=$(child_named "$PPID" openbox)
if [ -z "$xserver" ] || [ -z "$wm" ]; then
  echo "$0: cannot find the Xvfb and openbox that run-under-xvfb.sh started" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/lupinara-bench.XXXXXX")"
mkdir -p -m 700 "$work/runtime" "$work/data" "$work/config"
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
mover=""
flicker=""
program=""
watcher=""

stop() {  # stop PID: ends a process this script started (also a stopped one) and waits for it
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  kill -CONT "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local status=$?
  stop "$watcher"
  stop "$program"
  stop "$flicker"
  stop "$mover"
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

source "$here/measure.sh"

results="$work/results"
: >"$results"

# The moving pointer stays in a box that keeps our window (pointer + 85, 45) and its block on the
# screen and clear of the peers' windows at the bottom right. The resting pointer stands where our
# block is xzoom's fixed region (400, 300, 200 x 50); the changing region lies inside it.
rest_x=440
rest_y=320
"$xdrive" background
"$xdrive" move --hz 50 --box 200 150 1000 750 &
mover=$!
kill -STOP "$mover"
sleep 1

# scene NAME: sets the screen and the pointer up for the scene.
scene() {
  stop "$flicker"
  flicker=""
  if [ "$1" = moving ]; then
    kill -CONT "$mover"
  else
    kill -STOP "$mover"
    xdotool mousemove "$rest_x" "$rest_y"
    if [ "$1" = changing ]; then
      "$xdrive" flicker --hz 20 --box 450 305 549 324 &
      flicker=$!
    fi
  fi
  sleep 0.5
}

# baseline NAME RUN: the X server's and the window manager's CPU without a magnifier.
baseline() {
  local t0 x0 w0 t1 x1 w1 elapsed
  t0=$(now); x0=$(cpu "$xserver"); w0=$(cpu "$wm")
  sleep "$seconds"
  t1=$(now); x1=$(cpu "$xserver"); w1=$(cpu "$wm")
  elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
  echo "$1 $2 $(percent $((x1 - x0)) "$elapsed") $(percent $((w1 - w0)) "$elapsed")" >>"$results"
}

# measure NAME RUN WATCH-ARGS...: the program `program` is running; waits for its window, warms
# up, then measures while lupinara_xdrive counts its redraws.
measure() {
  local name="$1" run="$2"
  shift 2
  sleep 3
  : >"$work/watch"
  "$xdrive" watch "$@" --seconds "$seconds" --wait 20 >"$work/watch" &
  watcher=$!
  local tries=400
  until grep -q '^watching' "$work/watch"; do
    if ! kill -0 "$watcher" 2>/dev/null || ((--tries == 0)); then
      echo "$0: $name: its window did not appear" >&2
      return 1
    fi
    sleep 0.05
  done
  local t0 p0 x0 w0 s0 t1 p1 x1 w1 s1 rss elapsed
  t0=$(now); p0=$(cpu "$program"); x0=$(cpu "$xserver"); w0=$(cpu "$wm"); s0=$(switches "$program")
  wait "$watcher"
  watcher=""
  t1=$(now); p1=$(cpu "$program"); x1=$(cpu "$xserver"); w1=$(cpu "$wm"); s1=$(switches "$program")
  rss=$(peak_rss_kib "$program")
  elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
  local frames moves
  frames=$(sed -n 's/.*frames=\([0-9]*\).*/\1/p' "$work/watch")
  moves=$(sed -n 's/.*moves=\([0-9]*\).*/\1/p' "$work/watch")
  echo "$name $run $(awk -v f="$frames" -v m="$moves" -v s="$elapsed" 'BEGIN {printf "%.1f %.1f", f / s, m / s}')" \
    "$(percent $((p1 - p0)) "$elapsed") $(percent $((x1 - x0)) "$elapsed") $(percent $((w1 - w0)) "$elapsed")" \
    "$(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}')" \
    "$(awk -v d=$((s1 - s0)) -v s="$elapsed" 'BEGIN {printf "%.0f", d / s}')" >>"$results"
}

run_ours() {  # run_ours NAME RUN
  "$magnifier" >"$work/lupinara.log" 2>&1 &
  program=$!
  measure "$1" "$2" --pid "$program"
  stop "$program"
  program=""
}

run_xzoom() {  # run_xzoom NAME RUN
  # 4x of a fixed 200x50 block; two presses of d step its delay from 200 ms to 50 ms (20 Hz).
  xzoom -mag 4 -source 200x50+400+300 >"$work/xzoom.log" 2>&1 &
  program=$!
  local window
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^xzoom' | head -n1)
  xdotool windowmove "$window" 1100 820
  xdotool key --window "$window" d d
  measure "$1" "$2" --name xzoom
  stop "$program"
  program=""
}

run_kmag() {  # run_kmag NAME RUN
  # Follow-mouse mode, 1:4, "Very High" refresh (25 Hz), a view of about 800x200 at the bottom
  # right, away from the pointer's box.
  mkdir -p "$work/config"
  printf '[General Options]\nMode=followmouse\nFPSIndex=4\nZoomIndex=6\n' >"$work/config/kmagrc"
  kmag -qwindowgeometry 800x260+1100+780 >"$work/kmag.log" 2>&1 &
  program=$!
  measure "$1" "$2" --pid "$program"
  stop "$program"
  program=""
}

have_xzoom=false
have_kmag=false
if $peers; then
  command -v xzoom >/dev/null && have_xzoom=true
  command -v kmag >/dev/null && have_kmag=true
fi

echo "Measuring: $runs run(s) of ${seconds}s each, scenes ${scene_list[*]}, on Xvfb 1920x1080 + openbox" >&2
for ((run = 1; run <= runs; run++)); do
  echo "  run $run/$runs" >&2
  for scene in "${scene_list[@]}"; do
    scene "$scene"
    baseline "baseline-$scene" "$run"
    run_ours "lupinara-$scene" "$run"
    if $have_xzoom; then run_xzoom "xzoom-$scene" "$run"; fi
    if $have_kmag; then run_kmag "kmag-$scene" "$run"; fi
  done
done
scene still
stop "$mover"
mover=""

# --- The table -----------------------------------------------------------------------------------

# The over-baseline figures per run first, so that the median is of the differences; each row is
# taken against the baseline of its scene (the part of its name after the program's).
awk '$1 ~ /^baseline-/ {sub(/^baseline-/, "", $1); xs[$1, $2] = $3; wm[$1, $2] = $4; next}
     {b = $1; sub(/^[^-]*-/, "", b)
      x = $6 - xs[b, $2]; w = $7 - wm[b, $2]; total = $5 + x + w
      printf "%s-over %s %.3f %.3f %.3f %.0f\n", $1, $2, x, w, total, ($3 > 0 ? total / 100 * 1e6 / $3 : 0)}' \
  "$results" >>"$results"

row() {  # row NAME LABEL
  echo "| $2 | $(median "$1" 3) Hz | $(median "$1" 4) | $(median "$1" 5) | $(median "$1-over" 3) | $(median "$1-over" 4) | $(median "$1-over" 5) | $(median "$1-over" 6) | $(median "$1" 8) MiB | $(median "$1" 9) |"
}

describe() {  # describe SCENE
  case "$1" in
    moving) echo "pointer moving 50 times a second" ;;
    still) echo "pointer resting over a still screen" ;;
    changing) echo "pointer resting over a region redrawn every 50 ms" ;;
  esac
}

echo
echo "CPU in % of one core, median of $runs run(s) of ${seconds}s."
echo "µs/refresh: the total's CPU time per redraw of the window; rate: redraws of the window a second."
for scene in "${scene_list[@]}"; do
  echo
  echo "Scene $scene: $(describe "$scene"). Baseline without a magnifier: X server $(median "baseline-$scene" 3) %, window manager $(median "baseline-$scene" 4) %."
  echo
  echo "| program | rate | window moves/s | process | X server over baseline | window manager over baseline | total | µs/refresh | peak RSS | context switches/s |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  row "lupinara-$scene" "lupinara (this build)"
  if $peers; then
    if $have_xzoom; then row "xzoom-$scene" "xzoom (fixed region, -mag 4, 50 ms delay)"
    else echo "| xzoom | not installed (apt-get install xzoom) | | | | | | | | |"; fi
    if $have_kmag; then row "kmag-$scene" "KMag (follow mouse, 1:4, Very High)"
    else echo "| KMag | not installed (apt-get install kmag) | | | | | | | | |"; fi
  fi
  echo
  echo "lupinara's total in each run: $(each "lupinara-$scene-over" 5) %."
done

if $peers && { $have_xzoom || $have_kmag; }; then
  # ratio A B: A / B of two medians, or - where either is missing or B is zero.
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a == "-" || b == "-" || b + 0 <= 0) print "-"; else printf "%.2f", a / b}'; }
  echo
  echo "Totals side by side (% of one core) and ours as a multiple of each peer's, per scene:"
  echo
  echo "| scene | lupinara | xzoom | KMag | lupinara / xzoom | lupinara / KMag |"
  echo "|---|---|---|---|---|---|"
  for scene in "${scene_list[@]}"; do
    ours=$(median "lupinara-$scene-over" 5)
    xz=$(median "xzoom-$scene-over" 5)
    km=$(median "kmag-$scene-over" 5)
    echo "| $scene | $ours | $xz | $km | $(ratio "$ours" "$xz") | $(ratio "$ours" "$km") |"
  done
fi

if $micro; then
  echo
  echo "Microbenchmark of one refresh and its steps, median of 3 (µs per call: CPU of this process, all"
  echo "threads; the X server's CPU; wall time). Refresh = zoom() with the block where the last tick put it;"
  echo "Tick = the whole timer event, with the pointer moved between ticks."
  echo
  LUPINARA_BENCH_XSERVER_PID="$xserver" "$microbench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_out="$work/micro.csv" \
    --benchmark_out_format=csv >"$work/micro.log" 2>&1 || { cat "$work/micro.log" >&2; exit 1; }
  echo "| step | process CPU | X server CPU | client + server | wall |"
  echo "|---|---|---|---|---|"
  # CSV: name,iterations,real_time,cpu_time,time_unit,...; the counters come last, by the header.
  awk -F, '/^name,/ {for (i = 1; i <= NF; i++) {key = $i; gsub(/"/, "", key); column[key] = i}; next}
    $1 ~ /_median"$/ {
      name = $1; gsub(/"|\/process_time_median|\/iterations:[0-9]+/, "", name)
      server = ("server_us" in column) ? $column["server_us"] : ""
      printf "| %s | %.1f µs | %s | %s | %.1f µs |\n", name, $4, server == "" ? "-" : sprintf("%.1f µs", server),
             server == "" ? "-" : sprintf("%.1f µs", $4 + server), $3
    }' "$work/micro.csv"
fi
