#!/usr/bin/env bash
# Runs a command inside a private headless KWin session (KDE Plasma's Wayland compositor, virtual
# back end, no Xwayland) with a session bus of its own, and stops the session afterwards.
#
#   run-under-kwin.sh [--allow-screenshots] [--size WxH] [--root DIR] -- command args...
#
# --allow-screenshots  KWin lets every client copy the screen (KWIN_SCREENSHOT_NO_PERMISSION_CHECKS);
#                      without it only programs with a desktop entry that KWin trusts may
# --size WxH           the virtual screen (default 1280x800)
# --root DIR           all of it inside the Debian 13 root kept in DIR (tests/plasma/debian13-root.sh),
#                      against the KWin 6 that Debian 13 ships; prepared there first if need be.
#                      Exits 77 (skipped) where the root cannot be made.
#
# KWin and the command share a private XDG_RUNTIME_DIR (mode 0700), HOME and XDG_DATA_HOME,
# XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME, in a folder removed afterwards; a desktop entry
# that the command writes to $XDG_DATA_HOME/applications is KWin's. KWin offers fake input
# (KWIN_WAYLAND_NO_PERMISSION_CHECKS) to every client. The command gets WAYLAND_DISPLAY (and no
# DISPLAY), DBUS_SESSION_BUS_ADDRESS, RUN_UNDER_KWIN_PID (KWin's pid) and RUN_UNDER_KWIN_LOG (what
# KWin says). When the command fails (a status other than 0, or 77 for skipped), KWin's log is
# printed. The exit status is the command's.
set -euo pipefail

usage() {
  echo "usage: $0 [--allow-screenshots] [--size WxH] [--root DIR] -- command args..." >&2
  exit 2
}

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_root="$(cd "$here/../.." && pwd)"

allow_screenshots=false
size=1280x800
root_dir=""
inside_bus=false
while (($#)); do
  case "$1" in
    --allow-screenshots) allow_screenshots=true; shift ;;
    --size) (($# >= 2)) || usage; size="$2"; shift 2 ;;
    --root) (($# >= 2)) || usage; root_dir="$2"; shift 2 ;;
    --inside-bus) inside_bus=true; shift ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
(($#)) || usage
[[ "$size" =~ ^([0-9]+)x([0-9]+)$ ]] || usage
width=${BASH_REMATCH[1]} height=${BASH_REMATCH[2]}
session_options=(--size "$size")
! $allow_screenshots || session_options+=(--allow-screenshots)

# --- Into the Debian 13 root --------------------------------------------------------------------

if [ -n "$root_dir" ]; then
  root_script="$here/debian13-root.sh"
  if ! "$root_script" prepare "$root_dir" >&2; then
    echo "$0: skipped: the Debian 13 root in $root_dir cannot be made" >&2
    exit 77
  fi
  # The binaries name their own paths and the tests name the binaries': the source tree (which
  # holds the build folder of the presets), the build folder around the working folder (ctest's)
  # and the command's folder appear inside at the same paths. The system's own folders stay
  # Debian 13's.
  binds=(--bind "$source_root")
  build_folder=$PWD
  while [ "$build_folder" != / ] && [ ! -f "$build_folder/CMakeCache.txt" ]; do
    build_folder=$(dirname "$build_folder")
  done
  for folder in "$build_folder" "$(dirname "$1")"; do
    case "$folder" in
      / | /usr | /usr/* | /bin | /bin/* | /sbin | /sbin/* | /lib* | /etc | /etc/* | /proc* | /sys* | /dev* | \
        /run | /run/* | /var | /tmp) ;;
      /*) [[ "$folder/" == "$source_root/"* ]] || binds+=(--bind "$folder") ;;
    esac
  done
  # What the tests read from their environment goes along.
  envs=()
  while IFS= read -r name; do
    envs+=(--env "$name=${!name}")
  done < <(compgen -e | grep -E '^(LUPINARA_|GTEST_)' || true)
  exec "$root_script" run "$root_dir" "${binds[@]}" "${envs[@]}" -- \
    "$here/run-under-kwin.sh" "${session_options[@]}" -- "$@"
fi

for tool in dbus-run-session dbus-send kwin_wayland setpriv; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

# --- A session bus of its own -------------------------------------------------------------------

if ! $inside_bus; then
  # The script goes on inside the bus's session; killed, dbus-run-session takes it along.
  exec dbus-run-session -- setpriv --pdeathsig TERM "$0" --inside-bus "${session_options[@]}" -- "$@"
fi

session_name=kwin
source "$here/../support/session.sh"

bus_call() {  # bus_call METHOD ARGS...: a call to the bus itself, its reply printed
  local method=$1
  shift
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    "org.freedesktop.DBus.$method" "$@" 2>/dev/null
}
# dbus-run-session stops the bus when this script ends normally; stopped by a signal, it may be
# gone already, so the script takes the bus with it.
bus_pid=$(bus_call GetConnectionUnixProcessID string:org.freedesktop.DBus | awk '{print $NF}')
for signal in TERM INT HUP; do
  # shellcheck disable=SC2064 # the signal's number is fixed here
  trap "server_pids=(${bus_pid:-} \"\${server_pids[@]}\"); exit $((128 + $(kill -l $signal)))" $signal
done

runtime="$workdir/runtime"
mkdir -m 0700 "$runtime"
for folder in home data config cache state; do mkdir "$workdir/$folder"; done
export XDG_RUNTIME_DIR="$runtime" HOME="$workdir/home" XDG_DATA_HOME="$workdir/data" \
  XDG_CONFIG_HOME="$workdir/config" XDG_CACHE_HOME="$workdir/cache" XDG_STATE_HOME="$workdir/state"
unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET QT_QPA_PLATFORM XDG_SESSION_TYPE XDG_CURRENT_DESKTOP

# The package gives kwin_wayland a file capability that a container's bounding set may lack, and
# then the kernel refuses to start it, even for root; a plain copy carries none.
kwin="$workdir/kwin_wayland"
cp "$(command -v kwin_wayland)" "$kwin"

socket="wayland-kwin-test-$$"
kwin_log="$workdir/kwin.log"
kwin_environment=(KWIN_WAYLAND_NO_PERMISSION_CHECKS=1)
! $allow_screenshots || kwin_environment+=(KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1)
env "${kwin_environment[@]}" "${orphan_guard[@]}" "$kwin" --virtual --socket "$socket" \
  --width "$width" --height "$height" >"$kwin_log" 2>&1 </dev/null &
kwin_pid=$!
server_pids+=("$kwin_pid")

kwin_ready() {
  require_running "$kwin_pid" KWin "$kwin_log"
  [ -S "$runtime/$socket" ] && bus_call NameHasOwner string:org.kde.KWin | grep -q true
}
wait_for 30 KWin kwin_ready || { cat "$kwin_log" >&2; exit 1; }

export WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
export RUN_UNDER_KWIN_PID="$kwin_pid" RUN_UNDER_KWIN_LOG="$kwin_log"

"$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
if ((status != 0 && status != 77)); then
  echo "--- $0: the command failed ($status); KWin said:" >&2
  cat "$kwin_log" >&2
fi
exit "$status"
