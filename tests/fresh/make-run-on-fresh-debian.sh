#!/usr/bin/env bash
# `make run` as the first command on a machine that has run nothing else: a minimal Debian 12
# (debootstrap's minbase with make added) gets a clone of the repository's HEAD, and `make run`
# runs in it without an X display. It must install its packages, build the magnifier and start
# it, so that the last line is the magnifier's own about the missing display, not a build error.
#
#   make-run-on-fresh-debian.sh SOURCE_DIR WORK_DIR
#
# WORK_DIR keeps the bootstrapped system as a tarball and the downloaded packages between runs;
# each run unpacks a clean copy, so every run installs and builds from scratch. Only committed
# work is tried (the clone takes HEAD). LUPINARA_DEBIAN_MIRROR names another Debian mirror.
# Needs root (debootstrap, chroot, mounts); exits 77, which ctest shows as skipped, without it.
set -euo pipefail

suite=bookworm
mirror=${LUPINARA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
expected="lupinara: no X display: DISPLAY is not set"

# The part that runs in a mount and PID namespace of its own: when it ends, the kernel ends every
# process that was started in the chroot and drops every mount, also when the test is killed.
if [ "${1:-}" = --in-namespace ]; then
  root=$2 archives=$3
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root /bin/sh -c 'cd /root/lupinara && make run'
fi

[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR WORK_DIR" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
mkdir -p "$2"
work_dir=$(cd "$2" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: skipped: debootstrap, chroot and mounts need root" >&2
  exit 77
fi
for tool in debootstrap git tar unshare chroot; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/install-deps.sh test installs it)" >&2; exit 1; }
done

root=$work_dir/root
cache=$work_dir/$suite-minbase-make.tar
archives=$work_dir/apt-archives
log=$work_dir/make-run.log
mkdir -p "$archives"

elapsed() { echo "$(( $(date +%s) - started ))s"; }
started=$(date +%s)

# The namespace has dropped its mounts, so nothing mounted should lie below the root; if anything
# does, removing the tree would reach into it (the host's /dev), so stop instead.
remove_root() {
  if awk -v root="$root" '$5 == root || index($5, root "/") == 1 { found = 1 } END { exit !found }' \
       /proc/self/mountinfo; then
    echo "$0: something is still mounted below $root; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system "$root"
}

remove_root
if [ ! -f "$cache" ]; then
  echo "bootstrapping Debian $suite (minbase and make) from $mirror"
  debootstrap --variant=minbase --include=make "$suite" "$root" "$mirror" >"$work_dir/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work_dir/debootstrap.log" >&2; echo "$0: debootstrap failed, see $work_dir/debootstrap.log" >&2; exit 1; }
  tar -C "$root" -cf "$cache.partial" . && mv "$cache.partial" "$cache"
  echo "bootstrapped in $(elapsed), kept in $cache"
else
  mkdir "$root"
  tar -C "$root" -xf "$cache"
  echo "unpacked $cache in $(elapsed)"
fi

cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# A chroot has no init: services that packages would start are not started.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"

commit=$(git -C "$source_dir" rev-parse HEAD)
git clone --quiet --no-hardlinks "$source_dir" "$root/root/lupinara"
git -C "$root/root/lupinara" checkout --quiet --detach "$commit"
echo "cloned $commit"

status=0
unshare --mount --pid --fork --propagation private \
  "$0" --in-namespace "$root" "$archives" >"$log" 2>&1 || status=$?
echo "make run ended with status $status after $(elapsed)"

# make's own closing line names the failed command; the line before it is the command's own.
last=$(grep -v -e '^make: \*\*\* ' -e '^$' "$log" | tail -n 1)
if [ "$last" != "$expected" ] || [ ! -x "$root/root/lupinara/build/linux/lupinara" ]; then
  tail -n 40 "$log" >&2
  echo "$0: make run did not end with \"$expected\" (last line: \"$last\"); the root and $log are kept" >&2
  exit 1
fi
[ "$status" -ne 0 ] || { echo "$0: make run succeeded without an X display" >&2; exit 1; }
remove_root
echo "make run installed, built and started the magnifier, which said: $last"
