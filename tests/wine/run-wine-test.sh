#!/usr/bin/env bash
# Runs one check of the Win32 test driver against Lupinara.exe under Wine, on a private Xvfb
# display with openbox, in a Wine prefix and a working folder of its own that are removed after.
#
#   run-wine-test.sh --windows-build DIR --prefix-cache DIR [--dpi N] [--output PNG]
#                    [--timeout S] -- CHECK [ARG...]
#
# --windows-build  the windows preset's build folder, with Lupinara.exe and LupinaraWineDriver.exe
# --prefix-cache   where a freshly booted prefix is kept, copied for each run (booting takes ~15 s)
# --dpi            Wine's display scale in DPI (LogPixels) for this run; 96 when not given
# --output         for CHECK demo: where the driver's demo.bmp goes, as PNG (ImageMagick)
# --timeout        seconds the driver may run in all (150 when not given; a soak needs more)
# CHECK            follow, fastpointer, chords, ticks, keys, held, startup, unreadable, longpaths, resources, demo or soak (see tests/wine/driver);
#                  ARGs go to the driver after the executable and the DPI (soak: TICKS [WALK])
#                  or `script FILE [ARG...]`: FILE runs in place of the driver, in the prefix and on
#                  the display, with LUPINARA_WINE_DRIVER set to the driver (the package tests)
#
# Exits 77 (skipped) only when Lupinara.exe has not been built; any other trouble is a failure.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
usage() {
  echo "usage: $0 --windows-build DIR --prefix-cache DIR [--dpi N] [--output PNG] [--timeout S] -- CHECK [ARG...]" >&2
  exit 2
}

windows_build=""
cache=""
dpi=96
output=""
timeout=150
while (($#)); do
  case "$1" in
    --windows-build) (($# >= 2)) || usage; windows_build="$2"; shift 2 ;;
    --prefix-cache) (($# >= 2)) || usage; cache="$(realpath -m "$2")"; shift 2 ;;
    --dpi) (($# >= 2)) || usage; dpi="$2"; shift 2 ;;
    --output) (($# >= 2)) || usage; output="$(realpath -m "$2")"; shift 2 ;;
    --timeout) (($# >= 2)) || usage; timeout="$2"; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
(($# >= 1)) && [[ -n "$windows_build" && -n "$cache" && "$dpi" =~ ^[0-9]+$ && "$timeout" =~ ^[1-9][0-9]*$ ]] || usage
check="$1"
shift

exe="$windows_build/Lupinara.exe"
if [[ ! -f "$exe" ]]; then
  echo "$0: $exe is not built (cmake --preset windows && cmake --build --preset windows); skipped"
  exit 77
fi
windows_build="$(cd "$windows_build" && pwd)"
driver="$windows_build/LupinaraWineDriver.exe"
[[ -f "$driver" ]] || { echo "$0: $driver is missing: build the windows preset" >&2; exit 1; }
for tool in wine wineboot wineserver Xvfb openbox flock; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

# Wine's own errors only where they say why a window or the desktop could not be made.
export WINEDEBUG=-all,err+win,err+winediag,err+explorer,err+x11drv
# Wine writes Windows file names to Linux in the locale's character set: with UTF-8 every name
# the tests use can be made, whatever locale the caller has.
export LC_ALL=C.UTF-8
# No Mono or Gecko: nothing here needs them, and installing them would ask for downloads. No
# menu builder: the shortcuts that an installer makes must not reach the desktop of the user.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine_version="$(wine --version 2>/dev/null)"

# The template prefix, booted once for this Wine version; the lock keeps parallel runs from
# booting it twice or copying it half-made.
mkdir -p "$(dirname "$cache")"
exec {lock}>"$cache.lock"
flock "$lock"
if [[ "$(cat "$cache/.lupinara-wine-version" 2>/dev/null)" != "$wine_version" ]]; then
  rm -rf "$cache"
  echo "booting a Wine prefix for $wine_version in $cache"
  WINEPREFIX="$cache" wineboot -i >"$cache.log" 2>&1 || { cat "$cache.log" >&2; exit 1; }
  WINEPREFIX="$cache" wineserver -w
  echo "$wine_version" >"$cache/.lupinara-wine-version"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/lupinara-wine.XXXXXX")"
prefix="$work/prefix"
cleanup() {
  local status=$?
  # Every process of the prefix: the driver, Lupinara.exe and Wine's own services.
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cp -a "$cache" "$prefix"
flock -u "$lock"
export WINEPREFIX="$prefix"
if ((dpi != 96)); then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wineserver -w
fi

# A temporary working folder for Lupinara.exe, which the driver starts in its own.
mkdir "$work/run"
cd "$work/run"
if [[ "$check" == startup ]]; then
  # Links for the start-up check, which the driver describes: Wine follows Unix links inside its
  # drives but cannot make them. The driver adds the rest of the StartUp folder.
  mkdir -p app/StartUp/サブ outside
  printf 'not ours' >outside/big.txt
  printf 'linked' >outside/linked.txt
  ln -s . app/StartUp/self
  ln -s .. app/StartUp/サブ/up
  ln -s ../../outside app/StartUp/outside
  ln -s ../../outside/linked.txt app/StartUp/linked.txt
  ln -s nowhere app/StartUp/dangling
fi
to_windows() { local path="$1"; echo "Z:${path//\//\\}"; }
exe_windows="$(to_windows "$windows_build/Lupinara.exe")"

# The driver's own waits are bounded; `timeout` is the last guard, well inside ctest's limit,
# so that the clean-up above still runs. wineserver -k stops Wine's services before the display
# goes away.
status=0
if [[ "$check" == script ]]; then
  (($# >= 1)) || usage
  export LUPINARA_WINE_DRIVER="$driver"
  command=(bash "$@")
else
  command=(wine "$driver" "$check" "$exe_windows" "$dpi" "$@")
fi
"$here/../x11/run-under-xvfb.sh" --wm --size 1024x768 -- \
  bash -c 'status=0; timeout "$0" "${@}" || status=$?; wineserver -k 2>/dev/null; exit $status' \
  "$timeout" "${command[@]}" || status=$?
if ((status == 0)) && [[ -n "$output" ]]; then
  convert "$work/run/demo.bmp" "$output"
  echo "wrote $output"
fi
exit "$status"
