#!/usr/bin/env bash
# Fails, naming each file, when a C++ source of the tree is not laid out as .clang-format says.
# To lay them out:  git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
set -euo pipefail
root="$1"
formatter="${CLANG_FORMAT:-clang-format-14}"
command -v "$formatter" >/dev/null || { echo "$formatter is missing (scripts/install-deps.sh test)" >&2; exit 1; }
cd "$root"
mapfile -t files < <(find src tests bench -name '*.cpp' -o -name '*.h' | sort)
((${#files[@]} > 0)) || { echo "no C++ sources found below $root" >&2; exit 1; }
unformatted=()
for file in "${files[@]}"; do
  "$formatter" --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if ((${#unformatted[@]} > 0)); then
  echo "not laid out as .clang-format says (run: $formatter -i FILE):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "${#files[@]} C++ files laid out as .clang-format says"
