#!/usr/bin/env bash
# A Debian 13 root with KWin 6 in it, for running the Plasma tests against the KWin that Debian 13
# ships (the host's Debian 12 has KWin 5.27). The magnifier and the test tools are built on the
# host and bound in; binaries built on Debian 12 run in Debian 13 as they are (newer glibc,
# libstdc++ and Qt 6 keep the old symbols), so the root holds no compiler.
#
#   debian13-root.sh prepare WORK_DIR
#   debian13-root.sh run WORK_DIR [--bind HOST_PATH[:INSIDE]]... [--env NAME=VALUE]... -- COMMAND...
#
# prepare: bootstraps Debian 13 (minbase, kept as a tarball) and installs the packages below into
# WORK_DIR/root. The stamp WORK_DIR/root.stamp names the package list: an unchanged list returns at
# once, a changed one installs again from the tarball and the downloaded packages that
# WORK_DIR/apt-archives keeps. LUPINARA_DEBIAN_MIRROR names another Debian mirror.
#
# run: runs COMMAND in that root, in mount and PID namespaces of its own. The root is the lower
# layer of an overlay whose upper layer lives in memory, so a command may write anywhere (install
# a package, write ~/.config) and the next run starts from the prepared root again. When COMMAND
# ends, every process it started (KWin, dbus-daemon) ends with it and every mount goes.
# /proc, /sys and /dev are the usual ones; /dev/shm, /tmp and /run are private and empty.
# Each --bind puts a host file or folder at INSIDE, by default at the same path (for the build
# folder, whose binaries and tests name their paths). The working folder is the caller's if it
# exists inside, else /. The environment is only PATH, HOME=/root, LANG=C.UTF-8 and
# XDG_RUNTIME_DIR=/run/user/0 (mode 0700, private because /run is), plus each --env. The exit
# status is COMMAND's.
#
# Both need root (debootstrap, chroot, mounts) and exit 77, which ctest shows as skipped, without.
#
# What differs from the host's KWin 5.27 in a machine without a DRM device (no /dev/dri, as in
# this test VM, whose kernel has no DRM): KWin 6's virtual back end composes with OpenGL only on a
# DRM render node and falls back to QPainter, and its screenshot effect needs OpenGL, so
# org.kde.KWin.ScreenShot2 is then absent (KWin 5.27 used EGL without a device). Tests of the
# screen copy must look for that name and skip without it; scripting, fake input and windows work.
# dbus-daemon says "Failed to set fd limit" on every session here: the container lacks
# cap_sys_resource; it is harmless.
set -euo pipefail

suite=trixie
mirror=${LUPINARA_DEBIAN_MIRROR:-http://deb.debian.org/debian}

# What the tests use inside: a headless KWin with its decoration, a session bus, gdbus and
# wayland-info to talk to them, and the libraries that the magnifier and the test tools load
# (Qt 6 with its Wayland platform plugin, libwayland-client, and the X libraries that the binary
# links for its X11 back end). Mesa lets KWin compose with OpenGL where there is a render node;
# xkb-data gives KWin its keymap and the fonts give Qt something to draw text with.
packages=(
  kwin-wayland kwin-style-breeze xkb-data
  libgl1-mesa-dri libegl-mesa0
  dbus dbus-daemon dbus-bin libglib2.0-bin
  libqt6core6t64 libqt6gui6 libqt6widgets6 libqt6dbus6 qt6-wayland
  libwayland-client0 wayland-utils
  libx11-6 libxext6 libxdamage1
  fontconfig fonts-dejavu-core
)
# The stamp changes with the list and with the steps after the installation (the version below).
stamp_text="debian13-root 2; $suite; ${packages[*]}"

path_inside=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# --- inside the namespaces ------------------------------------------------------------------------

# prepare's installation, in mount and PID namespaces of its own so that nothing a maintainer
# script starts outlives it and no mount is left on the host.
if [ "${1:-}" = --install-in-namespace ]; then
  root=$2 archives=$3
  shift 3
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  # dpkg's fsync after every file doubles the time; a root cut short is rebuilt anyway, because
  # the stamp is written last.
  # shellcheck disable=SC2016 # the inner shell expands "$@"
  exec chroot "$root" /usr/bin/env -i PATH="$path_inside" HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -c \
    'apt-get update && apt-get install -y --no-install-recommends "$@"' \
    sh -o Dpkg::Options::=--force-unsafe-io "$@"
fi

# run's command. This shell is the namespace's first process: when it exits, the kernel ends
# every other process in the namespace. It passes SIGTERM, SIGINT and SIGHUP on to the command,
# because the kernel does not deliver a signal to a namespace's first process unless it handles it.
if [ "${1:-}" = --run-in-namespace ]; then
  root=$2 mnt=$3 cwd=$4
  shift 4
  binds=() envs=(PATH="$path_inside" HOME=/root LANG=C.UTF-8 XDG_RUNTIME_DIR=/run/user/0)
  while [ "$1" != -- ]; do
    case $1 in
      --bind) binds+=("$2") ;;
      --env) envs+=("$2") ;;
    esac
    shift 2
  done
  shift

  mount -t tmpfs -o mode=0755 lupinara-debian13 "$mnt"
  mkdir "$mnt/upper" "$mnt/work" "$mnt/root"
  new_root=$mnt/root
  if ! mount -t overlay overlay -o "lowerdir=$root,upperdir=$mnt/upper,workdir=$mnt/work" "$new_root" \
    2>/dev/null; then
    echo "$0: this kernel refuses an overlay; running in the prepared root itself," \
      "which keeps what the command writes" >&2
    mount --bind "$root" "$new_root"
  fi
  mount -t proc proc "$new_root/proc"
  mount -t sysfs sysfs "$new_root/sys"
  mount --rbind /dev "$new_root/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$new_root/dev/shm"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$new_root/tmp"
  mount -t tmpfs -o mode=0755,nosuid,nodev run "$new_root/run"
  mkdir "$new_root/run/user"
  mkdir -m 0700 "$new_root/run/user/0"
  for bind in "${binds[@]}"; do
    source=${bind%%:*}
    target=$source
    [ "$source" = "$bind" ] || target=${bind#*:}
    if [ -d "$source" ]; then
      mkdir -p "$new_root$target"
    else
      mkdir -p "$(dirname "$new_root$target")"
      [ -e "$new_root$target" ] || : >"$new_root$target"
    fi
    mount --rbind "$source" "$new_root$target"
  done

  # A background command would start with SIGINT and SIGQUIT ignored and with /dev/null as its
  # input; give it the default handlers and our input. The lock on fd 9 stays with this shell.
  exec 3<&0
  (
    trap - INT QUIT
    # shellcheck disable=SC2016 # the inner shell expands "$1" and "$@"
    exec chroot "$new_root" /usr/bin/env -i "${envs[@]}" /bin/sh -c \
      'cd "$1" 2>/dev/null || cd /; shift; exec "$@"' sh "$cwd" "$@"
  ) <&3 3<&- 9>&- &
  child=$!
  exec 3<&-
  trap 'kill -TERM "$child" 2>/dev/null || true' TERM
  trap 'kill -INT "$child" 2>/dev/null || true' INT
  trap 'kill -HUP "$child" 2>/dev/null || true' HUP
  status=0
  wait "$child" || status=$?
  # wait returns early when a trapped signal arrives; keep waiting until the command has ended.
  while kill -0 "$child" 2>/dev/null; do
    status=0
    wait "$child" || status=$?
  done
  exit "$status"
fi

# --- on the host ----------------------------------------------------------------------------------

usage() {
  echo "usage: $0 prepare WORK_DIR" >&2
  echo "       $0 run WORK_DIR [--bind HOST_PATH[:INSIDE]]... [--env NAME=VALUE]... -- COMMAND..." >&2
  exit 2
}
[ $# -ge 2 ] || usage
if [ "$(id -u)" -ne 0 ]; then
  echo "$0: skipped: debootstrap, chroot and mounts need root" >&2
  exit 77
fi
action=$1
mkdir -p "$2"
work_dir=$(cd "$2" && pwd)
shift 2

root=$work_dir/root
stamp=$work_dir/root.stamp
cache=$work_dir/$suite-minbase.tar
archives=$work_dir/apt-archives
log=$work_dir/prepare.log

# prepare takes the lock alone and run shares it, so that no run sees a root half installed.
exec 9>"$work_dir/lock"

prepared() { [ -d "$root" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; }

# The namespaces have dropped their mounts, so nothing mounted should lie below the root; if
# anything does, removing the tree would reach into it (the host's /dev), so stop instead.
remove_root() {
  if awk -v root="$root" '$5 == root || index($5, root "/") == 1 { found = 1 } END { exit !found }' \
    /proc/self/mountinfo; then
    echo "$0: something is still mounted below $root; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system "$root"
}

do_prepare() {
  [ $# -eq 0 ] || usage
  for tool in debootstrap tar unshare setpriv chroot flock; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
  done
  flock 9
  if prepared; then
    echo "Debian 13 root in $root is prepared already"
    return
  fi
  local started=$SECONDS
  rm -f "$stamp"
  remove_root
  mkdir -p "$archives"
  : >"$log"

  if [ ! -f "$cache" ]; then
    echo "bootstrapping Debian $suite (minbase) from $mirror"
    debootstrap --variant=minbase "$suite" "$root" "$mirror" >>"$log" 2>&1 ||
      { tail -n 20 "$log" >&2; echo "$0: debootstrap failed, see $log" >&2; exit 1; }
    # debootstrap leaves its packages in the root; apt-archives keeps the ones apt fetches.
    rm -f "$root"/var/cache/apt/archives/*.deb
    tar -C "$root" -cf "$cache.partial" . && mv "$cache.partial" "$cache"
    echo "bootstrapped in $((SECONDS - started)) s, kept in $cache"
  else
    mkdir "$root"
    tar -C "$root" -xf "$cache"
    echo "unpacked $cache in $((SECONDS - started)) s"
  fi

  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  # A chroot has no init: services that packages would start are not started.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"

  local installing=$SECONDS
  unshare --mount --pid --fork --kill-child --propagation private \
    "$0" --install-in-namespace "$root" "$archives" "${packages[@]}" >>"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; echo "$0: installing the packages failed, see $log" >&2; exit 1; }
  local fetched
  fetched=$(grep -o 'Need to get [^ ]* [^ ]*' "$log" | tail -n 1 || true)
  echo "installed the packages in $((SECONDS - installing)) s ($fetched)"

  # The package gives kwin_wayland a file capability (cap_sys_nice here, cap_sys_resource in
  # Debian 12), and the kernel refuses to start a file whose capability lies outside the
  # container's bounding set, even as root. A plain copy carries none and runs everywhere; KWin
  # wants the capability only for real-time scheduling.
  cp "$root/usr/bin/kwin_wayland" "$root/usr/bin/kwin_wayland.plain"
  chmod 0755 "$root/usr/bin/kwin_wayland.plain"
  mv "$root/usr/bin/kwin_wayland.plain" "$root/usr/bin/kwin_wayland"
  # apt rebuilds its binary caches when it needs them.
  rm -f "$root"/var/cache/apt/*.bin
  # libdbus reads the machine id; there is no systemd to write one.
  [ -s "$root/etc/machine-id" ] || chroot "$root" dbus-uuidgen --ensure=/etc/machine-id

  printf '%s\n' "$stamp_text" >"$stamp"
  echo "prepared the Debian 13 root in $((SECONDS - started)) s:" \
    "$(du -sh --one-file-system "$root" | cut -f1) in $root," \
    "$(du -sh "$archives" | cut -f1) of packages in $archives"
}

do_run() {
  local options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
      --bind)
        [ $# -ge 2 ] || usage
        [ -e "${2%%:*}" ] || { echo "$0: cannot bind ${2%%:*}: it does not exist" >&2; exit 1; }
        options+=(--bind "$(realpath "${2%%:*}")${2#"${2%%:*}"}")
        ;;
      --env)
        if [ $# -lt 2 ] || [[ $2 != *=* ]]; then usage; fi
        options+=(--env "$2")
        ;;
      *) usage ;;
    esac
    shift 2
  done
  [ $# -ge 2 ] || usage
  shift
  flock -s 9
  if ! prepared; then
    echo "$0: the root in $work_dir is not prepared for this package list; run: $0 prepare $work_dir" >&2
    exit 1
  fi
  mkdir -p "$work_dir/mnt"
  # unshare holds SIGTERM back and ignores SIGINT while it waits, so a stopped run would wait for
  # its command. Kill it instead, here on those signals and by the kernel when this script is
  # killed (--pdeathsig): --kill-child then kills the namespace's first process, and with it every
  # process inside. As in the namespace, the background command gets our input and the default
  # SIGINT and SIGQUIT.
  exec 3<&0
  (
    trap - INT QUIT
    exec setpriv --pdeathsig KILL unshare --mount --pid --fork --kill-child --propagation private \
      "$0" --run-in-namespace "$root" "$work_dir/mnt" "$PWD" "${options[@]}" -- "$@"
  ) <&3 3<&- &
  local namespace=$!
  exec 3<&-
  trap 'kill -KILL "$namespace" 2>/dev/null || true; exit 143' TERM
  trap 'kill -KILL "$namespace" 2>/dev/null || true; exit 130' INT
  trap 'kill -KILL "$namespace" 2>/dev/null || true; exit 129' HUP
  local status=0
  wait "$namespace" || status=$?
  exit "$status"
}

case $action in
  prepare) do_prepare "$@" ;;
  run) do_run "$@" ;;
  *) usage ;;
esac
