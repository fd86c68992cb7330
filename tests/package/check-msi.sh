#!/usr/bin/env bash
# Checks the Windows installer under Wine, in the fresh prefix and on the display that
# run-wine-test.sh (`-- script`) gives it:
#   check-msi.sh install MSI            installed with msiexec /i /qn: the executable, the
#        Start-menu shortcut with the icon and the "Apps & features" entry are there, the installed
#        executable follows the pointer and ends on Ctrl+Alt+X (the driver's checks); msiexec /x
#        /qn removes them all again
#   check-msi.sh upgrade MSI EXECUTABLE an older version, this one over it, this one again, and
#        another build of this version (both made from EXECUTABLE) leave one copy each time; the
#        older one over this one is refused
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
(($# >= 2)) || { echo "usage: $0 install MSI | upgrade MSI EXECUTABLE" >&2; exit 2; }
mode="$1"
msi="$(realpath "$2")"
[[ -f "$msi" ]] || { echo "$0: $msi is missing: run make package" >&2; exit 1; }
: "${WINEPREFIX:?run this through run-wine-test.sh -- script}" "${LUPINARA_WINE_DRIVER:?}"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what="$1"; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

windows_path() { local path="$1"; echo "Z:${path//\//\\}"; }
unix_path() { realpath -m "$(winepath -u "$1" 2>/dev/null)"; }
query() { wine reg query "$@" 2>/dev/null | tr -d '\r'; }
msiexec() { wine msiexec "$@" /qn; }

drive_c="$(realpath "$WINEPREFIX/drive_c")"
local_appdata="$(unix_path "$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')")"
appdata="$(unix_path "$(wine cmd /c 'echo %APPDATA%' | tr -d '\r')")"
install_dir="$local_appdata/Programs/Lupinara"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Lupinara.lnk"

# The "Apps & features" entries named Lupinara, one "version|publisher" line each. Wine keeps them
# under HKLM also for a per-user installation; Windows under HKCU.
entries() {
  local hive key
  for hive in HKCU HKLM; do
    query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s | awk '
      /^HKEY_/ { if (name == "Lupinara") print version "|" publisher; name = version = publisher = "" }
      $1 == "DisplayName" { name = $3 }
      $1 == "DisplayVersion" { version = $3 }
      $1 == "Publisher" { sub(/^ *Publisher +REG_SZ +/, ""); publisher = $0 }
      END { if (name == "Lupinara") print version "|" publisher }'
  done
}
# Every Lupinara.exe on drive C, one a line.
copies() { find "$drive_c" -name Lupinara.exe; }
one_copy_of() {
  local version="$1"
  [[ "$(entries)" == "$version|The Lupinara maintainers" ]] || { echo "  entries: $(entries | tr '\n' ' ')"; return 1; }
  [[ "$(copies)" == "$install_dir/Lupinara.exe" ]] || { echo "  copies: $(copies | tr '\n' ' ')"; return 1; }
}

if [[ "$mode" == install ]]; then
  files() { find "$drive_c" -type f | sort; }
  # Windows Installer's own caches (C:\windows\Installer, %APPDATA%\Microsoft\Installer) stay.
  folders() { find "$drive_c" -type d | grep -v -e '/windows/Installer$' -e '/Microsoft/Installer$' | sort; }
  files >files-before
  folders >folders-before
  check "msiexec /i /qn succeeds" msiexec /i "$(windows_path "$msi")"
  echo "--- the files it installed:"
  files | comm -13 files-before - | sed "s|^$drive_c/|C:/|"
  check "the executable is in %LOCALAPPDATA%\\Programs\\Lupinara" test -f "$install_dir/Lupinara.exe"
  check "the licence is beside it" test -f "$install_dir/LICENSE.txt"
  check "one entry in Apps & features, with the version and the publisher" one_copy_of "$(msiinfo export "$msi" Property | awk '$1 == "ProductVersion" { print $2 }' | tr -d '\r')"
  # The shortcut names the executable, the Pictures folder and the installer's copy of the icon.
  check "the Start-menu shortcut is there" test -f "$shortcut"
  lnk_strings="$(strings -a -el "$shortcut" 2>/dev/null; strings -a "$shortcut" 2>/dev/null)"
  check "the shortcut starts the installed executable" grep -qF 'AppData\Local\Programs\Lupinara\Lupinara.exe' <<<"$lnk_strings"
  # Its working folder, where the snapshots go, is the user's Pictures folder.
  pictures="$(query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' /v 'My Pictures' |
              sed -n 's/^ *My Pictures *REG_SZ *//p')"
  starts_in() { [[ -n "$1" ]] && grep -qixF -e "$1" -e "$1\\" <<<"$lnk_strings"; }
  check "the shortcut starts in the Pictures folder (${pictures:-not found})" starts_in "$pictures"
  icon="$(grep -o 'C:\\.*\\Lupinara\.ico' <<<"$lnk_strings" | head -1 || true)"
  check "the shortcut's icon ($icon) is there" test -n "$icon" -a -f "$(unix_path "$icon")"
  check "the product's icon for Apps & features is that icon" \
    grep -qF "ProductIcon    REG_SZ    $icon" <<<"$(query 'HKCU\Software\Microsoft\Installer\Products' /s)"

  exe="$(windows_path "$install_dir/Lupinara.exe")"
  check "the installed executable follows the pointer" wine "$LUPINARA_WINE_DRIVER" follow "$exe" 96
  check "the installed executable ends on Ctrl+Alt+X" wine "$LUPINARA_WINE_DRIVER" chords "$exe"

  check "msiexec /x /qn succeeds" msiexec /x "$(windows_path "$msi")"
  check "the install folder is gone" test ! -e "$install_dir"
  check "the shortcut is gone" test ! -e "$shortcut"
  check "the icon is gone" test ! -e "$(unix_path "$icon")"
  check "no file that it installed is left" test -z "$(files | comm -13 files-before -)"
  # Also %LOCALAPPDATA%\Programs, which the installer made, is empty now and gone.
  check "no folder that it made is left $(folders | comm -13 folders-before - | sed "s|^$drive_c/|C:/|" | tr '\n' ' ')" \
    test -z "$(folders | comm -13 folders-before -)"
  check "no entry is left in Apps & features" test -z "$(entries)"
  check "no Lupinara.exe is left" test -z "$(copies)"
  check "no registry key of the installer is left" bash -c '! wine reg query "HKCU\Software\Lupinara" >/dev/null 2>&1'
elif [[ "$mode" == upgrade ]]; then
  (($# == 3)) || { echo "usage: $0 upgrade MSI EXECUTABLE" >&2; exit 2; }
  version="$(msiinfo export "$msi" Property | awk '$1 == "ProductVersion" { print $2 }' | tr -d '\r')"
  older="$PWD/Lupinara-0.9.0-win64.msi"
  rebuilt="$PWD/Lupinara-$version-rebuilt.msi"
  "$here/../../resources/windows/make-msi.sh" 0.9.0 "$3" "$older"
  "$here/../../resources/windows/make-msi.sh" "$version" "$3" "$rebuilt"

  check "the older version installs" msiexec /i "$(windows_path "$older")"
  check "one copy of 0.9.0" one_copy_of 0.9.0
  check "version $version installs over it" msiexec /i "$(windows_path "$msi")"
  check "one copy of $version" one_copy_of "$version"
  check "the same package again succeeds" msiexec /i "$(windows_path "$msi")"
  check "still one copy of $version" one_copy_of "$version"
  check "another build of $version installs over it" msiexec /i "$(windows_path "$rebuilt")"
  check "still one copy of $version" one_copy_of "$version"
  check "the older version is refused over the newer" bash -c '! wine msiexec /i "$0" /qn' "$(windows_path "$older")"
  check "still one copy of $version" one_copy_of "$version"
else
  echo "$0: unknown mode $mode" >&2
  exit 2
fi

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
