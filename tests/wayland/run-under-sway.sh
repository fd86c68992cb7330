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
[ "${1:-}" = -- ] || usage
shift
(($#)) || usage

for tool in sway Xwayland xdpyinfo setpriv; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

session_name=sway
source "$(dirname "${BASH_SOURCE[0]}")/../support/session.sh"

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

# The orphan guard after the change of user, which would clear its parent-death signal.
env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  "${as_user[@]}" "${orphan_guard[@]}" sway --config "$workdir/config" >"$workdir/sway.log" 2>&1 &
sway_pid=$!
server_pids+=("$sway_pid")

sway_ready() {
  require_running "$sway_pid" sway "$workdir/sway.log"
  test -s "$runtime/displays"
}
wait_for 30 sway sway_ready || { cat "$workdir/sway.log" >&2; exit 1; }
read -r wayland_display x_display <"$runtime/displays"
[ -n "$x_display" ] || { echo "$0: sway started without Xwayland" >&2; exit 1; }

session=(env XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$wayland_display" DISPLAY="$x_display")
# Xwayland starts with its first client.
xwayland_ready() {
  require_running "$sway_pid" sway "$workdir/sway.log"
  "${as_user[@]}" "${session[@]}" xdpyinfo >/dev/null 2>&1
}
wait_for 30 Xwayland xwayland_ready || { cat "$workdir/sway.log" >&2; exit 1; }

run_command "${as_user[@]}" "${session[@]}" "$@"
