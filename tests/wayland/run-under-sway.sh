#!/usr/bin/env bash
# Runs a command inside a private headless Wayland session (sway, software rendering, no input
# devices) with Xwayland, and stops the session afterwards.
#
#   run-under-sway.sh -- command args...
#
# sway refuses to run as root: started by root, the session and the command run as the user
# `nobody`; otherwise as the caller. The command gets what a Wayland session gives its programs:
# XDG_SESSION_TYPE, WAYLAND_DISPLAY, XDG_RUNTIME_DIR (private, mode 0700) and DISPLAY (Xwayland,
# ready for clients). The script exits with the command's status.
set -euo pipefail

usage() {
  echo "usage: $0 -- command args..." >&2
  exit 2
}
(($# >= 1)) && [ "$1" = -- ] || usage
shift
(($#)) || usage

for tool in sway Xwayland xdpyinfo setpriv; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

workdir="$(mktemp -d "${TMPDIR:-/tmp}/sway-run.XXXXXX")"
sway_pid=""
command_pid=""

cleanup() {
  local status=$?
  for pid in $command_pid $sway_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $command_pid $sway_pid; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$workdir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=nobody
  id "$user" >/dev/null 2>&1 || { echo "$0: no user $user to run sway as" >&2; exit 1; }
  # The user reaches the session's files through the work folder.
  chmod 0755 "$workdir"
  as_user=(setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --init-groups)
  # Made by the first X server of the machine; made here by Xwayland as `nobody`, it would be
  # owned by that user and closed to others.
  if [ ! -d /tmp/.X11-unix ]; then
    mkdir -p /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix
  fi
fi
runtime="$workdir/runtime"
mkdir -m 0700 "$runtime"
[ ${#as_user[@]} -eq 0 ] || chown "$user:" "$runtime"

# sway starts the clients of `exec` with DISPLAY and WAYLAND_DISPLAY set: that is how we learn them.
cat >"$workdir/config" <<EOF
xwayland enable
exec printf '%s %s\\n' "\$WAYLAND_DISPLAY" "\$DISPLAY" >"$runtime/displays.tmp" && mv "$runtime/displays.tmp" "$runtime/displays"
EOF

# If this script is killed outright (SIGKILL from a test driver), the kernel stops sway too; the
# parent-death signal is set after the change of user, which would clear it.
env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  "${as_user[@]}" setpriv --pdeathsig KILL sway --config "$workdir/config" >"$workdir/sway.log" 2>&1 &
sway_pid=$!

wait_for() {  # wait_for SECONDS what command...: polls the command every 50 ms
  local seconds="$1" what="$2"
  shift 2
  local tries=$((seconds * 20))
  until "$@"; do
    if ! kill -0 "$sway_pid" 2>/dev/null; then
      echo "$0: sway exited:" >&2
      cat "$workdir/sway.log" >&2
      return 1
    fi
    if ((--tries <= 0)); then
      echo "$0: $what did not come up within ${seconds}s; sway said:" >&2
      cat "$workdir/sway.log" >&2
      return 1
    fi
    sleep 0.05
  done
}

wait_for 30 sway test -s "$runtime/displays"
read -r wayland_display x_display <"$runtime/displays"
[ -n "$x_display" ] || { echo "$0: sway started without Xwayland" >&2; exit 1; }

session=(env XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$wayland_display" DISPLAY="$x_display")
# Xwayland starts with its first client.
xwayland_ready() { "${as_user[@]}" "${session[@]}" xdpyinfo >/dev/null 2>&1; }
wait_for 30 Xwayland xwayland_ready

# In the background so that a signal to this script is handled at once; the explicit stdin keeps
# bash from giving a background command /dev/null.
"${as_user[@]}" "${session[@]}" "$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
