#!/usr/bin/env bash
# In KDE Plasma's Wayland session KWin lets a program copy the screen only where a desktop entry
# names that program by its full path and asks for the copy: the installed package carries one for
# /usr/bin/lupinara, and `make run` puts one in place for the binary it built.
#
#   build-desktop-entry.sh BINARY
#
# Writes ~/.local/share/applications/lupinara-build.desktop (or under $XDG_DATA_HOME), kept out of
# menus. Outside a Wayland session it does nothing.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BINARY" >&2; exit 2; }
[ -n "${WAYLAND_DISPLAY:-}" ] || exit 0
binary="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
folder="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$folder"
cat >"$folder/lupinara-build.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Lupinara (built from source)
Exec=$binary
NoDisplay=true
X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2
ENTRY
