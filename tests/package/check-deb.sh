#!/usr/bin/env bash
# Checks the Debian package unpacked (dpkg-deb -x) into a temporary root, as the tools of the
# distributions do:
#   check-deb.sh DEB files     the files are where the desktop entry, the AppStream metadata and
#                              the manual page say; desktop-file-validate, appstreamcli validate
#                              and mandoc's lint pass on them
#   check-deb.sh DEB run TEST  the packaged binary runs TEST (a command) with LUPINARA_BINARY set
set -euo pipefail
(($# >= 2)) || { echo "usage: $0 DEB files | DEB run COMMAND..." >&2; exit 2; }
deb="$1"
mode="$2"
shift 2
[[ -f "$deb" ]] || { echo "$0: $deb is missing: run make package" >&2; exit 1; }

root="$(mktemp -d "${TMPDIR:-/tmp}/lupinara-deb.XXXXXX")"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
binary="$root/usr/bin/lupinara"

if [[ "$mode" == run ]]; then
  LUPINARA_BINARY="$binary" "$@"
  exit
fi
[[ "$mode" == files ]] || { echo "$0: unknown mode $mode" >&2; exit 2; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
expect_file() { if [[ -f "$root/$1" ]]; then pass "$1 ($2)"; else fail "$1 is missing ($2)"; fi; }

echo "--- $(basename "$deb"):"
(cd "$root" && find . -type f -o -type l | sort)

[[ -x "$binary" ]] && pass "usr/bin/lupinara is executable" || fail "usr/bin/lupinara is missing or not executable"
if readelf -S "$binary" | grep -q '\.symtab'; then fail "usr/bin/lupinara is not stripped"; else pass "usr/bin/lupinara is stripped"; fi

# The AppStream metadata: one file, named after its id; it launches the desktop entry and
# provides the binary.
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
if ((${#metainfo[@]} != 1)) || [[ ! -f "${metainfo[0]}" ]]; then
  fail "want one file in usr/share/metainfo"
else
  metainfo="${metainfo[0]}"
  text() { sed -n "s|.*<$1[^>]*>\\(.*\\)</$1>.*|\\1|p" "$metainfo" | head -1; }
  id="$(text id)"
  [[ "$(basename "$metainfo")" == "$id.metainfo.xml" ]] && pass "the metainfo file is named after its id $id" ||
    fail "the metainfo file $(basename "$metainfo") does not match its id $id"
  desktop_id="$(text launchable)"
  expect_file "usr/share/applications/$desktop_id" "the metainfo's launchable"
  expect_file "usr/bin/$(text binary)" "the binary the metainfo provides"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

  # The desktop entry: its program and its icon in every size the package ships.
  desktop="$root/usr/share/applications/$desktop_id"
  if [[ -f "$desktop" ]]; then
    desktop-file-validate "$desktop" && pass "desktop-file-validate" || fail "desktop-file-validate"
    value() { sed -n "s/^$1=//p" "$desktop" | head -1; }
    exec_path="$(value Exec)"
    [[ "$exec_path" == /usr/bin/* ]] && pass "the desktop entry names the binary by its full path" ||
      fail "the desktop entry's Exec is not a full path in /usr/bin: $exec_path"
    expect_file "${exec_path#/}" "the desktop entry's Exec"
    grep -qx 'X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2' "$desktop" &&
      pass "the desktop entry asks KWin for the screen copy" || fail "the desktop entry does not ask KWin for ScreenShot2"
    for size in 48x48 128x128 256x256; do
      expect_file "usr/share/icons/hicolor/$size/apps/$(value Icon).png" "the desktop entry's Icon"
    done
  fi
fi

# The manual page, under the name of the binary, and what Debian wants in the documentation.
man="usr/share/man/man1/lupinara.1.gz"
expect_file "$man" "the manual page of lupinara"
if [[ -f "$root/$man" ]]; then
  gzip -dc "$root/$man" >"$root/lupinara.1"
  lint="$(mandoc -T lint -W warning "$root/lupinara.1" 2>&1)" && [[ -z "$lint" ]] && pass "mandoc -T lint" ||
    fail "mandoc -T lint: $lint"
  grep -q '^\.TH LUPINARA 1 ' "$root/lupinara.1" && pass "the manual page is lupinara(1)" || fail "the manual page's .TH is not LUPINARA 1"
fi
expect_file usr/share/doc/lupinara/copyright "Debian's licence file"
expect_file usr/share/doc/lupinara/changelog.gz "Debian's changes file"

version="$(dpkg-deb -f "$deb" Version)"
[[ "$(gzip -dc "$root/usr/share/doc/lupinara/changelog.gz" | head -1)" == "lupinara ($version) "* ]] &&
  pass "the changes list starts with version $version" || fail "the changes list does not start with version $version"
depends="$(dpkg-deb -f "$deb" Depends)"
[[ "$depends" == *libqt6widgets6* && "$depends" == *libx11-6* ]] && pass "Depends: $depends" ||
  fail "Depends lacks Qt Widgets or Xlib: $depends"

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
