#!/usr/bin/env bash
# Makes a Free Pascal compiler for i386-win32 and its run-time units from Debian's fpc-source,
# which ships no such cross compiler. Cached: a second run with the same CACHE returns at once.
#   build_fpc_win32.sh CACHE     leaves CACHE/ppc386 and CACHE/units/ (the win32 RTL)
# Exits 77 (reported as skipped) with the reason when this machine lacks what it needs.
set -euo pipefail
cache=$1
[ -x "$cache/ppc386" ] && [ -f "$cache/units/windows.ppu" ] && exit 0

skip() { echo "SKIPPED: $*"; exit 77; }
version=$(fpc -iV 2>/dev/null) || skip "Free Pascal is not installed (scripts/install.sh installs fp-compiler)"
source=/usr/share/fpcsrc/$version
native=$(fpc -PB 2>/dev/null)
[ -d "$source/compiler" ] && [ -d "$source/rtl" ] || skip "$source is missing (scripts/install.sh installs fpc-source)"
command -v fpcmake >/dev/null || skip "fpcmake is missing (scripts/install.sh installs fp-utils)"
command -v make >/dev/null || skip "make is missing (scripts/install.sh installs it)"
messages=$(dirname "$(readlink -f "$native")")/msg/errore.msg
[ -f "$messages" ] || skip "the compiler's message file $messages is missing"

work=$cache.work
rm -rf "$work" "$cache"
mkdir -p "$work"
cp -r "$source/compiler" "$source/rtl" "$work/"
# Debian's source package leaves out what its own build does not need: the compiler's message file
# and the i386 RTL's list of include files (make's dependencies only).
mkdir -p "$work/compiler/msg"
cp "$messages" "$work/compiler/msg/"
[ -f "$work/rtl/i386/makefile.cpu" ] || echo "CPUINCNAMES=" > "$work/rtl/i386/makefile.cpu"

log=$work/build.log
echo "building the i386-win32 Pascal compiler and units in $work (log: $log)"
{
  (cd "$work" && fpcmake -q -r -Tall compiler/Makefile.fpc && cd rtl && fpcmake -q -r -Tall) &&
  make -C "$work/compiler" compiler PPC_TARGET=i386 FPC="$native" &&
  make -C "$work/rtl" all CPU_TARGET=i386 OS_TARGET=win32 FPC="$work/compiler/ppc386"
} > "$log" 2>&1 || { tail -n 20 "$log"; echo "FAILED: building the i386-win32 Pascal compiler (log: $log)"; exit 1; }

mkdir -p "$cache"
cp "$work/compiler/ppc386" "$cache/"
cp -r "$work/rtl/units/i386-win32" "$cache/units"
rm -rf "$work"
echo "i386-win32 Pascal compiler ready in $cache"
