#!/usr/bin/env bash
# Checks the Windows installer's tables (msiinfo, from msitools) for what Windows Installer's own
# consistency rules ICE64 and ICE61 ask, and for where the shortcut starts the magnifier; no
# validator of those rules runs on Linux.
#
#   check-msi-tables.sh MSI
#
#   folders   every folder that the installer makes under a per-user profile folder (%APPDATA%,
#             %LOCALAPPDATA%, the Start menu, ...) is removed again on uninstall: a RemoveFile row
#             names it. Otherwise a roaming user's copy of the folder outlives the program (ICE64).
#   upgrades  every Upgrade row that removes a copy has a maximum version, not above this
#             package's; a detection-only row needs none. The rows' properties are public, secured,
#             of one row each and not given a value beforehand, their versions valid (ICE61). One
#             departure: a row may remove this very version (maximum inclusive), because another build
#             of the same version is meant to replace the installed one; ICE61 warns about that.
#   shortcut  every shortcut starts in the user's Pictures folder, where the snapshots (written to
#             the working folder) are found.
set -euo pipefail
msi="${1:?usage: $0 MSI}"
[[ -f "$msi" ]] || { echo "$0: $msi is missing: run make package" >&2; exit 1; }
command -v msiinfo >/dev/null || { echo "$0: msiinfo is not installed (Debian package msitools)" >&2; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# A table's rows without the three header lines (names, types, keys), the fields separated by
# $sep instead of tabs: read would merge runs of tabs, and so drop empty fields.
sep=$'\x1f'
rows() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4 | tr '\t' "$sep"; }
property() { rows Property | awk -F"$sep" -v name="$1" '$1 == name { print $2 }'; }

# Windows Installer compares the first three fields of a version; the fourth is ignored.
valid_version() { [[ "$1" =~ ^([0-9]+)\.([0-9]+)(\.([0-9]+))?(\.[0-9]+)?$ ]] &&
  ((BASH_REMATCH[1] <= 255 && BASH_REMATCH[2] <= 255 && 10#${BASH_REMATCH[4]:-0} <= 65535)); }
# Prints -1, 0 or 1 as version $1 is below, equal to or above $2.
compare_versions() {
  local IFS=. a b i
  read -ra a <<<"$1"
  read -ra b <<<"$2"
  for i in 0 1 2; do
    ((10#${a[i]:-0} < 10#${b[i]:-0})) && { echo -1; return; }
    ((10#${a[i]:-0} > 10#${b[i]:-0})) && { echo 1; return; }
  done
  echo 0
}

product_version="$(property ProductVersion)"
echo "--- $(basename "$msi"), version $product_version"

# folders. The standard folders that lie in the user's profile; they exist before the installer
# runs, so only the folders below them are the installer's own.
profile_folders=" AppDataFolder LocalAppDataFolder ProgramMenuFolder StartMenuFolder StartupFolder DesktopFolder \
PersonalFolder MyPicturesFolder FavoritesFolder SendToFolder TemplateFolder NetHoodFolder PrintHoodFolder \
RecentFolder AdminToolsFolder "
declare -A parent_of
while IFS="$sep" read -r directory parent _; do parent_of[$directory]="$parent"; done < <(rows Directory)
# Folders with a RemoveFile row that removes on uninstall (InstallMode 2 or 3).
removed=" $(rows RemoveFile | awk -F"$sep" '$5 == 2 || $5 == 3 { printf "%s ", $4 }')"
in_profile=0
for directory in $(printf "%s\n" "${!parent_of[@]}" | sort); do
  [[ "$profile_folders" == *" $directory "* ]] && continue
  ancestor="${parent_of[$directory]}"
  while [[ -n "$ancestor" && "$profile_folders" != *" $ancestor "* ]]; do ancestor="${parent_of[$ancestor]:-}"; done
  [[ -n "$ancestor" ]] || continue
  in_profile=$((in_profile + 1))
  if [[ "$removed" == *" $directory "* ]]; then
    pass "folder $directory (under $ancestor) is removed on uninstall"
  else
    fail "folder $directory is under $ancestor in the user's profile but has no RemoveFile row (ICE64)"
  fi
done
((in_profile > 0)) || fail "no folder under a per-user profile folder: the install folder is expected there"

# upgrades. The Upgrade table's attribute bit msidbUpgradeAttributesOnlyDetect.
only_detect=2
secured=";$(property SecureCustomProperties);"
upgrade_rows="$(rows Upgrade)"
[[ -n "$upgrade_rows" ]] || fail "the Upgrade table is empty"
while IFS="$sep" read -r _ minimum maximum _ attributes _ action_property; do
  [[ -n "$action_property" ]] || continue
  row="$action_property [${minimum:-any}, ${maximum:-any}], attributes $attributes"
  problems=()
  [[ "$action_property" =~ ^[A-Z0-9_.]+$ ]] || problems+=("its property is not public (upper case)")
  [[ "$secured" == *";$action_property;"* ]] || problems+=("its property is not in SecureCustomProperties")
  [[ -z "$(property "$action_property")" ]] || problems+=("its property has a value in the Property table")
  (($(grep -c "$sep$action_property\$" <<<"$upgrade_rows") == 1)) || problems+=("its property is in more than one row")
  for version in "$minimum" "$maximum"; do
    [[ -z "$version" ]] || valid_version "$version" || problems+=("$version is not a valid product version")
  done
  if [[ -n "$minimum" && -n "$maximum" ]] && (($(compare_versions "$maximum" "$minimum") < 0)); then
    problems+=("its maximum is below its minimum")
  fi
  if ((attributes & only_detect)); then
    :  # it only sets its property; the launch condition decides
  elif [[ -z "$maximum" ]]; then
    problems+=("it removes copies but has no maximum version, so it would remove newer ones too")
  else
    if (($(compare_versions "$maximum" "$product_version") > 0)); then
      problems+=("it removes copies newer than $product_version")
    fi
  fi
  if ((${#problems[@]} == 0)); then
    pass "upgrade row $row"
  else
    for problem in "${problems[@]}"; do fail "upgrade row $row: $problem (ICE61)"; done
  fi
done <<<"$upgrade_rows"

# shortcut
shortcuts="$(rows Shortcut)"
[[ -n "$shortcuts" ]] || fail "the installer makes no shortcut"
while IFS="$sep" read -r shortcut _ _ _ _ _ _ _ _ _ _ working_folder _; do
  [[ -n "$shortcut" ]] || continue
  if [[ "$working_folder" == MyPicturesFolder ]]; then
    pass "shortcut $shortcut starts in the Pictures folder"
  else
    fail "shortcut $shortcut starts in ${working_folder:-no set folder}, not in the Pictures folder (MyPicturesFolder)"
  fi
done <<<"$shortcuts"

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
