#!/usr/bin/env bash
# Builds the Windows installer from Lupinara.wxs with wixl.
#   make-msi.sh VERSION EXECUTABLE OUTPUT
# The tests build more of them, with other versions, to install one over another.
set -euo pipefail
(($# == 3)) || { echo "usage: $0 VERSION EXECUTABLE OUTPUT" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
command -v wixl >/dev/null || { echo "$0: wixl is not installed (Debian package wixl)" >&2; exit 1; }
command -v msibuild >/dev/null || { echo "$0: msibuild is not installed (Debian package msitools)" >&2; exit 1; }
executable="$(realpath "$2")"
output="$(realpath -m "$3")"
mkdir -p "$(dirname "$output")"

# wixl finds the files that the .wxs names in the working folder (and beside the .wxs): they are
# laid out there under the names they are installed with.
stage="$(mktemp -d "${TMPDIR:-/tmp}/lupinara-msi.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
cp "$executable" "$stage/Lupinara.exe"
cp "$here/../../LICENSE" "$stage/LICENSE.txt"
cd "$stage"
wixl --arch x64 -D Version="$1" -o "$output" "$here/Lupinara.wxs"

# wixl ignores IncludeMaximum: the row that removes older copies, and other builds of this version,
# gets msidbUpgradeAttributesVersionMaxInclusive (512) here, through the table exported, changed and
# imported again (msitools' SQL UPDATE leaves it as it was).
msiinfo export "$output" Upgrade | tr -d '\r' |
  awk 'BEGIN { FS = OFS = "\t" } NR > 3 && $7 == "OLDERCOPYFOUND" && int($5 / 512) % 2 == 0 { $5 += 512 } 1' >Upgrade.idt
msibuild "$output" -i Upgrade.idt
msiinfo export "$output" Upgrade | tr -d '\r' | awk -F'\t' '$7 == "OLDERCOPYFOUND" && int($5 / 512) % 2 { found = 1 }
  END { exit !found }' || { echo "$0: the Upgrade row OLDERCOPYFOUND did not get its inclusive maximum" >&2; exit 1; }
