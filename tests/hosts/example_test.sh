#!/usr/bin/env bash
# The example in the release zip, as a host developer first meets it: examples/CMakeLists.txt
# configured from the unpacked zip for one width with the zip's toolchain file (which, like most,
# searches for packages only in its sysroot) and -DPlugin_DIR, built, and run under Wine of that
# width. The Plugin.dll copied beside the hosts must be the zip's of that width, and both hosts
# (run-time loading and import library) must print what the native plugin-pass gives for the
# same text, then restore it.
#   example_test.sh SOURCE_DIR BUILD_DIR KIT WORK WINE_PREFIX x86|x64
set -euo pipefail
source_dir=$1 build_dir=$2 kit=$3 work=$4 wine_prefix=$5 arch=$6
fail() { echo "FAILED: $*"; exit 1; }
case $arch in
  x86) triplet=i686-w64-mingw32 wine_arch=win32 ;;
  x64) triplet=x86_64-w64-mingw32 wine_arch=win64 ;;
  *) echo "example_test.sh: the width is x86 or x64, not '$arch'" >&2; exit 2 ;;
esac
[ -f "$kit/examples/CMakeLists.txt" ] ||
  fail "$kit/examples/CMakeLists.txt is missing (ReleaseZipHoldsBothWidths unpacks it)"
PLUGIN_WINE_ARCH=$wine_arch "$source_dir/tests/wine/run_under_wine.sh" --probe || exit 77

out=$work/example-$arch
rm -rf "$out"
cmake -S "$kit/examples" -B "$out" -G Ninja --toolchain "$kit/examples/mingw-w64-toolchain.cmake" \
      -DMINGW_TRIPLET=$triplet -DPlugin_DIR="$kit/lib/cmake/Plugin" > "$out.log" 2>&1 ||
  { cat "$out.log"; fail "configuring the example for $arch"; }
cmake --build "$out" >> "$out.log" 2>&1 || { cat "$out.log"; fail "building the example for $arch"; }
cmp -s "$out/Plugin.dll" "$kit/$arch/bin/Plugin.dll" ||
  fail "the Plugin.dll beside the $arch example is not the zip's $arch DLL"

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
