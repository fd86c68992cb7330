#!/usr/bin/env bash
# Checks what Windows reads from Lupinara.exe's headers, and what the shipped program must not
# carry, on each executable given (the build's, and the stripped copy that the packages hold):
#   - DllCharacteristics: ASLR with 64-bit entropy (DYNAMIC_BASE, HIGH_ENTROPY_VA), DEP
#     (NX_COMPAT) and TERMINAL_SERVER_AWARE, without which a Remote Desktop server runs the program
#     with its compatibility layer for old programs (per-user copies of INI files and registry keys);
#   - a .reloc section, without which DYNAMIC_BASE gets no new address (a strip that drops it
#     would go unnoticed otherwise);
#   - no name of the tests' (LupinaraTest...), in ASCII or UTF-16: the shipped program answers to
#     nothing that only a test creates.
#
#   check-exe.sh LUPINARA.EXE...
set -euo pipefail

(($# >= 1)) || { echo "usage: $0 LUPINARA.EXE..." >&2; exit 2; }
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "$0: $objdump is not installed" >&2; exit 1; }

# IMAGE_DLLCHARACTERISTICS_* bits of the optional header.
required_flags=(
  "0x0020 HIGH_ENTROPY_VA"
  "0x0040 DYNAMIC_BASE"
  "0x0100 NX_COMPAT"
  "0x8000 TERMINAL_SERVER_AWARE"
)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for exe in "$@"; do
  [[ -f "$exe" ]] || { fail "$exe is missing: run make package"; continue; }
  echo "--- $exe"
  headers="$("$objdump" -p "$exe")"
  characteristics="$(awk '$1 == "DllCharacteristics" { print $2; exit }' <<<"$headers")"
  if [[ -z "$characteristics" ]]; then
    fail "no DllCharacteristics in the optional header"
  else
    for flag in "${required_flags[@]}"; do
      read -r bit name <<<"$flag"
      if (((0x$characteristics & bit) != 0)); then
        pass "DllCharacteristics 0x$characteristics has $name"
      else
        fail "DllCharacteristics 0x$characteristics lacks $name ($bit)"
      fi
    done
  fi

  if "$objdump" -h "$exe" | awk '$2 == ".reloc" { found = 1 } END { exit !found }'; then
    pass "it has a .reloc section"
  else
    fail "it has no .reloc section: DYNAMIC_BASE cannot move it"
  fi

  test_names="$({ strings -a "$exe"; strings -a -el "$exe"; } | grep -i 'LupinaraTest' || true)"
  if [[ -z "$test_names" ]]; then
    pass "no LupinaraTest name in ASCII or UTF-16"
  else
    fail "it carries test names: $(tr '\n' ' ' <<<"$test_names")"
  fi
done

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
