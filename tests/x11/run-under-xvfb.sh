#!/usr/bin/env bash
# Runs a command on a private Xvfb display, optionally under openbox, and stops both afterwards.
#
#   run-under-xvfb.sh [--wm] [--size WxH[xDEPTH]] -- command args...
#
# --wm      start openbox and wait until it manages the screen
# --size    screen size in pixels (default 1024x768), depth 24 unless given
# The display is chosen by Xvfb itself (-displayfd), so several runs can go on side by side.
# DISPLAY is exported to the command; the script exits with the command's status.
set -euo pipefail

usage() {
  echo "usage: $0 [--wm] [--size WxH[xDEPTH]] -- command args..." >&2
  exit 2
}

wm=false
size=1024x768
while (($#)); do
  case "$1" in
    --wm) wm=true; shift ;;
    --size) (($# >= 2)) || usage; size="$2"; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
(($#)) || usage
[[ "$size" =~ ^[0-9]+x[0-9]+(x[0-9]+)?$ ]] || usage
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] && size="${size}x24"

workdir="$(mktemp -d "${TMPDIR:-/tmp}/xvfb-run.XXXXXX")"
xvfb_pid=""
wm_pid=""
command_pid=""

cleanup() {
  local status=$?
  for pid in $command_pid $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $command_pid $wm_pid $xvfb_pid; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$workdir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# If this script is killed outright (SIGKILL from a test driver), the kernel stops the servers too.
orphan_guard=()
if command -v setpriv >/dev/null && setpriv --pdeathsig KILL true 2>/dev/null; then
  orphan_guard=(setpriv --pdeathsig KILL)
fi

wait_for() {  # wait_for SECONDS what command...: polls the command every 50 ms
  local seconds="$1" what="$2"
  shift 2
  local tries=$((seconds * 20))
  until "$@"; do
    if ((--tries <= 0)); then
      echo "$0: $what did not come up within ${seconds}s" >&2
      return 1
    fi
    sleep 0.05
  done
}

alive() { kill -0 "$1" 2>/dev/null; }

# Xvfb writes the display number followed by a newline to this file once it accepts clients.
exec {display_fd}>"$workdir/display"
"${orphan_guard[@]}" Xvfb -displayfd "$display_fd" -screen 0 "$size" -nolisten tcp -noreset \
  >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-

xvfb_ready() {
  if ! alive "$xvfb_pid"; then
    echo "$0: Xvfb exited:" >&2
    cat "$workdir/xvfb.log" >&2
    exit 1
  fi
  grep -q '^[0-9]' "$workdir/display"
}
wait_for 20 Xvfb xvfb_ready
DISPLAY=":$(head -n1 "$workdir/display")"
export DISPLAY

if $wm; then
  "${orphan_guard[@]}" openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
  wm_pid=$!
  wm_ready() {
    if ! alive "$wm_pid"; then
      echo "$0: openbox exited:" >&2
      cat "$workdir/openbox.log" >&2
      exit 1
    fi
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
  }
  wait_for 20 openbox wm_ready
fi

# In the background so that a signal to this script is handled at once; the explicit stdin keeps
# bash from giving a background command /dev/null.
"$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
