#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when any is missing:
# as root directly, otherwise through sudo, else prints the one line to run.
#   install-deps.sh run    what `make run` needs
#   install-deps.sh test   what `make test` needs (both targets, Wine, the virtual display, a
#                          headless Wayland session, a fresh Debian for `make run`)
#   install-deps.sh package  what `make package` needs (the Linux build, mingw-w64, the .deb's
#                          dependencies, the installer's builder, the signing tool)
#   install-deps.sh bench  what `make bench` needs
set -euo pipefail

run=(cmake make g++ qt6-base-dev libx11-dev libxext-dev libxdamage-dev libdbus-1-dev qt6-wayland)
package=("${run[@]}" g++-mingw-w64-x86-64-posix dpkg-dev wixl msitools osslsigncode)
test=("${run[@]}" libgtest-dev libbenchmark-dev libxtst-dev libxres-dev libxdamage-dev xvfb x11-xkb-utils xauth openbox xdotool x11-utils x11-xserver-utils xcompmgr imagemagick
      sway xwayland
      kwin-wayland kwin-style-breeze dbus plasma-wayland-protocols libwayland-dev wayland-utils
      g++-mingw-w64-x86-64-posix wine wine64 fonts-dejavu-core git debootstrap
      dpkg-dev wixl msitools osslsigncode openssl lintian desktop-file-utils appstream mandoc binutils
      clang-format-14)
bench=("${test[@]}" libbenchmark-dev time)

case "${1:-test}" in
  run) wanted=("${run[@]}") ;;
  package) wanted=("${package[@]}") ;;
  test) wanted=("${test[@]}") ;;
  bench) wanted=("${bench[@]}") ;;
  bench-peers) wanted=("${bench[@]}" xzoom kmag) ;;
  *) echo "usage: $0 run|package|test|bench|bench-peers" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "Missing packages: ${missing[*]}. As root, run:" >&2
  echo "  $line" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
