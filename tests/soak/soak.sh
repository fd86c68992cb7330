#!/usr/bin/env bash
# Runs the real magnifier for a long time on a private Xvfb 1920x1080 with openbox, the pointer
# wandering over the whole screen (edges and corners too) and the hide and show chords pressed now
# and then; compares what the process holds after warm-up with what it holds at the end.
#
#   soak.sh [--minutes M | --seconds S] [--warmup S] [--rss-tolerance-kib K]
#           [--program PATH] [--tool PATH] [--walk N]
#
# Fails when the process ends, when its resident memory grew by more than K KiB (default 1024),
# or when any count grew: the X server's resources for its connections (windows, GCs, pixmaps,
# pixmap bytes, shared-memory segments attached, ...), its file descriptors, threads or mapped
# shared-memory segments. Each side is sampled three times a second apart; the start takes the
# highest sample, the end the lowest, so that a passing transient is not taken for growth.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

usage() {
  echo "usage: $0 [--minutes M | --seconds S] [--warmup S] [--rss-tolerance-kib K] [--program PATH] [--tool PATH] [--walk N]" >&2
  exit 2
}

seconds=600
warmup=30
tolerance=1024
program_path="$root/build/linux/lupinara"
tool="$root/build/linux/tests/soak/lupinara_soak_x"
walk=$RANDOM
inner=false
args=("$@")
while (($#)); do
  (($# >= 2)) || [ "$1" = --inner ] || usage
  case "$1" in
    --minutes) seconds=$(($2 * 60)); shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --warmup) warmup="$2"; shift 2 ;;
    --rss-tolerance-kib) tolerance="$2"; shift 2 ;;
    --program) program_path="$2"; shift 2 ;;
    --tool) tool="$2"; shift 2 ;;
    --walk) walk="$2"; args+=(--walk "$walk"); shift 2 ;;
    --inner) inner=true; shift ;;
    *) usage ;;
  esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ && "$warmup" =~ ^[1-9][0-9]*$ && "$tolerance" =~ ^[0-9]+$ ]] || usage

if ! $inner; then
  for file in "$program_path" "$tool"; do
    [ -x "$file" ] || { echo "$0: $file is missing; build first (make build)" >&2; exit 1; }
  done
  # The walk goes along, so that a failing wander can be repeated.
  exec "$root/tests/x11/run-under-xvfb.sh" --wm --size 1920x1080 -- "$0" --inner --walk "$walk" "${args[@]}"
fi

# --- On the private display ------------------------------------------------------------------------

work="$(mktemp -d "${TMPDIR:-/tmp}/lupinara-soak.XXXXXX")"
mkdir -p -m 700 "$work/runtime" "$work/data"
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
program=""
wanderer=""

stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local status=$?
  stop "$wanderer"
  stop "$program"
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "soak: FAIL: $*" >&2
  if [ -s "$work/program.log" ]; then
    echo "--- the magnifier's output:" >&2
    tail -n 20 "$work/program.log" >&2
  fi
  exit 1
}

alive() { [ -n "$program" ] && kill -0 "$program" 2>/dev/null; }

# One sample: name=value lines.
sample() {
  alive || fail "the magnifier ended (pid $program)"
  awk '/^VmRSS:/ {print "rss_kib=" $2} /^Threads:/ {print "threads=" $2}' "/proc/$program/status"
  echo "fds=$(find "/proc/$program/fd" -mindepth 1 -maxdepth 1 | wc -l)"
  echo "sysv_segments_mapped=$(grep -c '/SYSV' "/proc/$program/maps" || true)"
  echo "memfd_mappings=$(grep -c '/memfd:' "/proc/$program/maps" || true)"
  "$tool" resources --pid "$program" | sed 's/^/x_/'
}

# samples FILE HOW: three samples a second apart, reduced to each name's max or min.
samples() {
  local file="$1" how="$2"
  : >"$file.all"
  for _ in 1 2 3; do
    sample >>"$file.all"
    sleep 1
  done
  awk -F= -v how="$how" '
    !($1 in v) {v[$1] = $2; order[++n] = $1; next}
    how == "max" && $2 + 0 > v[$1] + 0 {v[$1] = $2}
    how == "min" && $2 + 0 < v[$1] + 0 {v[$1] = $2}
    END {for (i = 1; i <= n; i++) print order[i] "=" v[order[i]]}' "$file.all" >"$file"
}

echo "soak: ${seconds}s after ${warmup}s of warm-up, walk $walk, display $DISPLAY" >&2
"$program_path" >"$work/program.log" 2>&1 &
program=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$program" 2>/dev/null | head -n1) ||
  fail "the magnifier's window did not appear"
[ -n "$window" ] || fail "the magnifier's window did not appear"

# Warm-up: the same wandering, with a hide and show or two, so that what the first of each
# allocates is there before the start is sampled.
"$tool" wander --seconds "$warmup" --walk "$walk" --chords-from 2 --chords-until $((warmup - 3)) \
  >"$work/warmup" &
wanderer=$!
wait "$wanderer" || fail "the pointer driver failed"
wanderer=""
sleep 1
samples "$work/start" max
vmhwm_start=$(awk '/^VmHWM:/ {print $2}' "/proc/$program/status")

# The soak: progress every tenth of the way, so that a slow growth shows its slope.
"$tool" wander --seconds "$seconds" --walk $((walk + 1)) --chords-from 3 --chords-until $((seconds - 4)) \
  >"$work/wander" &
wanderer=$!
step=$(((seconds + 9) / 10))
elapsed=0
while kill -0 "$wanderer" 2>/dev/null; do
  sleep 1
  elapsed=$((elapsed + 1))
  alive || fail "the magnifier ended after ${elapsed}s of the soak"
  if ((elapsed % step == 0)); then
    echo "  ${elapsed}s: RSS $(awk '/^VmRSS:/ {print $2}' "/proc/$program/status") KiB" >&2
  fi
done
wait "$wanderer" || fail "the pointer driver failed"
wanderer=""
sleep 1
samples "$work/end" min
vmhwm_end=$(awk '/^VmHWM:/ {print $2}' "/proc/$program/status")

# --- Report --------------------------------------------------------------------------------------

echo
echo "Soak of ${seconds}s at 20 Hz (pointer: $(cat "$work/wander"))"
echo
printf '| %-28s | %12s | %12s | %10s |\n' "what the process holds" "start" "end" "change"
printf '|%s|%s|%s|%s|\n' "------------------------------" "--------------" "--------------" "------------"
failures=()
while IFS='=' read -r name start; do
  end=$(awk -F= -v n="$name" '$1 == n {print $2}' "$work/end")
  end=${end:-0}
  printf '| %-28s | %12s | %12s | %+10d |\n' "$name" "$start" "$end" $((end - start))
  if [ "$name" = rss_kib ]; then
    ((end - start <= tolerance)) || failures+=("RSS grew by $((end - start)) KiB (tolerance $tolerance KiB)")
  elif ((end > start)); then
    failures+=("$name grew from $start to $end")
  fi
done <"$work/start"
# A kind that appeared only at the end.
while IFS='=' read -r name end; do
  grep -q "^$name=" "$work/start" || {
    printf '| %-28s | %12s | %12s | %+10d |\n' "$name" 0 "$end" "$end"
    failures+=("$name appeared: $end")
  }
done <"$work/end"
printf '| %-28s | %12s | %12s | %+10d |\n' "peak RSS (VmHWM, KiB)" "$vmhwm_start" "$vmhwm_end" $((vmhwm_end - vmhwm_start))
echo

if ((${#failures[@]})); then
  for failure in "${failures[@]}"; do echo "soak: FAIL: $failure" >&2; done
  exit 1
fi
echo "soak: PASS (walk $walk)"
