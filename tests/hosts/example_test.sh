#!/usr/bin/env bash
# The example in the release zip, as a host developer first meets it: examples/CMakeLists.txt
# configured from the unpacked zip for one architecture with the zip's toolchain file (which, like
# most, searches for packages only in its sysroot) and -DPlugin_DIR, built, and run under Wine of that
# architecture. The Plugin.dll copied beside the hosts must be the zip's of that architecture, and
# both hosts (run-time loading and import library) must print what the native plugin-pass gives for
# the same text, then restore it. ARM64 takes clang through this project's toolchain file, and, as
# Debian has no C runtime for ARM64, a stand-in for the little of one the examples use
# (arm64_crt/): the examples themselves are built unchanged.
#   example_test.sh SOURCE_DIR BUILD_DIR KIT WORK WINE_PREFIX x86|x64|arm64
set -euo pipefail
source_dir=$1 build_dir=$2 kit=$3 work=$4 wine_prefix=$5 arch=$6
fail() { echo "FAILED: $*"; exit 1; }
case $arch in
  x86) triplet=i686-w64-mingw32 wine_arch=win32 ;;
  x64) triplet=x86_64-w64-mingw32 wine_arch=win64 ;;
  arm64) wine_arch=arm64 ;;
  *) echo "example_test.sh: the architecture is x86, x64 or arm64, not '$arch'" >&2; exit 2 ;;
esac
[ -f "$kit/examples/CMakeLists.txt" ] ||
  fail "$kit/examples/CMakeLists.txt is missing (ReleaseZipHoldsBothWidths unpacks it)"
out=$work/example-$arch
rm -rf "$out"
if [ "$arch" = arm64 ]; then
  crt=$work/arm64-crt
  mkdir -p "$crt"
  for library in kernel32 msvcrt; do
    llvm-dlltool -m arm64 -d "$source_dir/tests/hosts/arm64_crt/$library.def" -l "$crt/lib$library.a" ||
      fail "making the ARM64 $library import library"
  done
  clang --target=aarch64-w64-mingw32 -O2 -c "$source_dir/tests/hosts/arm64_crt/start.c" -o "$crt/start.o" ||
    fail "compiling the ARM64 start-up stand-in"
  # msvcrt.dll's own printf: the stand-in has none of mingw-w64's (CFLAGS joins the toolchain's flags).
  export CFLAGS=-D__USE_MINGW_ANSI_STDIO=0
  configure=(--toolchain "$source_dir/cmake/aarch64-w64-mingw32.cmake"
             "-DCMAKE_C_STANDARD_LIBRARIES=-nostdlib -Wl,--entry,mainCRTStartup $crt/start.o $crt/libmsvcrt.a $crt/libkernel32.a")
else
  configure=(--toolchain "$kit/examples/mingw-w64-toolchain.cmake" -DMINGW_TRIPLET=$triplet)
fi
cmake -S "$kit/examples" -B "$out" -G Ninja "${configure[@]}" -DPlugin_DIR="$kit/lib/cmake/Plugin" > "$out.log" 2>&1 ||
  { cat "$out.log"; fail "configuring the example for $arch"; }
cmake --build "$out" >> "$out.log" 2>&1 || { cat "$out.log"; fail "building the example for $arch"; }
cmp -s "$out/Plugin.dll" "$kit/$arch/bin/Plugin.dll" ||
  fail "the Plugin.dll beside the $arch example is not the zip's $arch DLL"

PLUGIN_WINE_ARCH=$wine_arch "$source_dir/tests/wine/run_under_wine.sh" --probe || exit 77
expected=$(printf 'attack at dawn' | "$build_dir/plugin-pass" | od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/ $//')
for host in host linked_host; do
  output=$(PLUGIN_WINE_ARCH=$wine_arch "$source_dir/tests/wine/run_under_wine.sh" "$wine_prefix" 0 "$out/$host.exe" |
           tr -d '\r') ||
    { echo "$output"; fail "the $arch $host exited with an error"; }
  echo "$output"
  [[ $output == *"Pass(\"attack at dawn\") =$expected"$'\n'"passed again: the text is back"* ]] ||
    fail "the $arch $host does not print what plugin-pass gives ($expected) and the text restored"
done
echo "the zip's example builds for $arch, finds its Plugin.dll, and gives plugin-pass's bytes"
