#!/usr/bin/env bash
# Runs a command on a private Xvfb display, optionally under openbox, and stops both afterwards.
#
#   run-under-xvfb.sh [--wm] [--compositor] [--size WxH[xDEPTH]] -- command args...
#
# --wm          start openbox and wait until it manages the screen
# --compositor  start the compositing manager xcompmgr and wait until it runs
# --size    screen size in pixels (default 1024x768), depth 24 unless given
# The display is chosen by Xvfb itself (-displayfd), so several runs can go on side by side.
# DISPLAY is exported to the command; the script exits with the command's status.
set -euo pipefail

usage() {
  echo "usage: $0 [--wm] [--compositor] [--size WxH[xDEPTH]] -- command args..." >&2
  exit 2
}

wm=false
compositor=false
size=1024x768
while (($#)); do
  case "$1" in
    --wm) wm=true; shift ;;
    --compositor) compositor=true; shift ;;
    --size) (($# >= 2)) || usage; size="$2"; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
(($#)) || usage
[[ "$size" =~ ^[0-9]+x[0-9]+(x[0-9]+)?$ ]] || usage
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] && size="${size}x24"

session_name=xvfb
source "$(dirname "${BASH_SOURCE[0]}")/../support/session.sh"

# Xvfb writes the display number followed by a newline to this file once it accepts clients.
exec {display_fd}>"$workdir/display"
"${orphan_guard[@]}" Xvfb -displayfd "$display_fd" -screen 0 "$size" -nolisten tcp -noreset \
  >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
server_pids+=("$xvfb_pid")
exec {display_fd}>&-

xvfb_ready() {
  require_running "$xvfb_pid" Xvfb "$workdir/xvfb.log"
  grep -q '^[0-9]' "$workdir/display"
}
wait_for 20 Xvfb xvfb_ready
DISPLAY=":$(head -n1 "$workdir/display")"
export DISPLAY

if $wm; then
  "${orphan_guard[@]}" openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
  wm_pid=$!
  server_pids+=("$wm_pid")
  wm_ready() {
    require_running "$wm_pid" openbox "$workdir/openbox.log"
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
  }
  wait_for 20 openbox wm_ready
fi

if $compositor; then
  "${orphan_guard[@]}" xcompmgr >"$workdir/xcompmgr.log" 2>&1 &
  compositor_pid=$!
  server_pids+=("$compositor_pid")
  # It owns the compositing selection through a window of its own name.
  compositor_ready() {
    require_running "$compositor_pid" xcompmgr "$workdir/xcompmgr.log"
    xwininfo -root -children 2>/dev/null | grep -q '"xcompmgr"'
  }
  wait_for 20 xcompmgr compositor_ready
fi

run_command "$@"
