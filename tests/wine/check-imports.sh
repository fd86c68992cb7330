#!/usr/bin/env bash
# Lupinara.exe must run from its folder alone: every DLL it imports is one that Windows ships,
# none of the compiler's run time (libstdc++, libgcc, winpthread). And none that a file beside the
# executable could stand in for: Windows looks for an imported DLL in the executable's folder
# first, unless it is a KnownDLL (always from System32) or comctl32, which the manifest binds to
# the system's side-by-side copy. The folder is the user's (%LOCALAPPDATA%\Programs, an unpacked
# zip in Downloads), so any other system DLL (dwmapi, uxtheme, version, windowscodecs) is to be
# loaded at run time from System32 (LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32).
#
#   check-imports.sh LUPINARA.EXE
#
# Exits 77 (skipped) when the executable has not been built.
set -euo pipefail

exe="${1:?usage: $0 LUPINARA.EXE}"
if [[ ! -f "$exe" ]]; then
  echo "$0: $exe is not built; skipped"
  exit 77
fi
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "$0: $objdump is not installed" >&2; exit 1; }

system_dlls=" advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll \
oleaut32.dll shcore.dll shell32.dll shlwapi.dll user32.dll "

imports="$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z')"
[[ -n "$imports" ]] || { echo "$0: no imports found in $exe" >&2; exit 1; }
status=0
for dll in $imports; do
  if [[ "$system_dlls" == *" $dll "* || "$dll" == api-ms-win-* ]]; then
    echo "ok   $dll"
  else
    echo "FAIL $dll is not a KnownDLL: Windows would look for it in the executable's folder first"
    status=1
  fi
done
exit "$status"
