#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix, with Windows paths for every argument
# that names an existing file. 32-bit x86 by default; PLUGIN_WINE_ARCH=x64 runs an x64 program under
# 64-bit Wine (a prefix is one or the other); PLUGIN_WINE_ARCH=arm64 runs an ARM64 program under arm64
# Wine in the arm64 Debian that scripts/setup-wine-arm64.sh makes (root only; PREFIX is then unused:
# that Debian has one prefix of its own). Exits 77 (reported as skipped) with the reason when that
# Wine cannot run here. Wine's own messages are off unless PLUGIN_WINE_DEBUG gives WINEDEBUG.
#   run_under_wine.sh PREFIX EXPECTED_STATUS PROGRAM [ARG...]
#   run_under_wine.sh --probe        only tells whether that Wine can run here (0, or 77 and why)
set -uo pipefail

# The Wine that runs each architecture of cmake/Architectures.cmake, and Wine's own name for its
# prefixes (WINEARCH).
arch=${PLUGIN_WINE_ARCH:-x86}
case $arch in
  x86) loader=/usr/lib/wine/wine wine_arch=win32 bits=32 ;;
  x64) loader=/usr/lib/wine/wine64 wine_arch=win64 bits=64 ;;
  arm64) exec bash "$(dirname "$0")/run_under_arm64_wine.sh" "$@" ;;
  *) echo "run_under_wine.sh: PLUGIN_WINE_ARCH must be x86, x64 or arm64, not '$arch'" >&2; exit 2 ;;
esac
if [ ! -x "$loader" ]; then
  echo "SKIPPED: $bits-bit Wine is not installed (scripts/setup-wine.sh installs it)"
  exit 77
fi
if ! "$loader" --version >/dev/null 2>&1; then
  if [ "$arch" = x86 ]; then
    echo "SKIPPED: 32-bit programs cannot run on this kernel and no qemu-user handler is registered"
    echo "         (scripts/setup-wine.sh registers one)"
  else
    echo "SKIPPED: 64-bit Wine does not start here ($loader --version fails)"
  fi
  exit 77
fi
[ "${1:-}" = --probe ] && exit 0
prefix=$1 expected=$2 program=$3
shift 3

windows_path() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
args=()
for a in "$@"; do
  if [ -e "$a" ]; then args+=("$(windows_path "$a")"); else args+=("$a"); fi
done

export WINEPREFIX=$prefix WINEARCH=$wine_arch WINEDEBUG=${PLUGIN_WINE_DEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
wine() { "$loader" "$@"; }
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  wine wineboot --init >/dev/null 2>&1
  # Wine's dialog font falls back to SimSun for Chinese text; let a free CJK font stand in for it
  # so the error box reads correctly on screen.
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1
  wineserver --wait
fi
if [ -n "${PLUGIN_WINE_DISPLAY:-}" ]; then
  export DISPLAY=$PLUGIN_WINE_DISPLAY
  # A Wine desktop draws window frames and captions itself, with no window manager needed.
  if [ ! -f "$prefix/.desktop" ]; then
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x400 /f >/dev/null 2>&1
    wineserver --wait
    touch "$prefix/.desktop"
  fi
else
  unset DISPLAY
fi

wine "$program" "${args[@]}"
status=$?
echo "exit status $status (expected $expected)" >&2
[ "$status" = "$expected" ]
