#!/usr/bin/env bash
# The host developer kit as a host developer meets it: `cmake --install` into a fresh prefix gives
# exactly the promised files; a mingw project finds it with find_package(Plugin 1.0 REQUIRED) and
# links Plugin::Plugin; projects that cannot use a 32-bit x86 DLL are refused with a clear message;
# plugin.h stops a compiler for such a target with its #error. Leaves WORK/run/ with the linked host
# and the test-key Plugin.dll beside it, for the Wine run that follows.
#   kit_test.sh SOURCE_DIR BUILD_DIR TEST_KEY_DLL WORK
set -euo pipefail
source_dir=$1 build_dir=$2 test_key_dll=$3 work=$4
toolchain=$source_dir/cmake/i686-w64-mingw32.cmake
consumer=$source_dir/tests/hosts/find_package
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" > "$work/install.log" || fail "cmake --install (see $work/install.log)"

expected="bin/Plugin.dll
bin/plugin-pass.exe
include/plugin.h
lib/Plugin.def
lib/Plugin.lib
lib/cmake/Plugin/PluginArch-x86.cmake
lib/cmake/Plugin/PluginConfig.cmake
lib/cmake/Plugin/PluginConfigVersion.cmake
lib/libPlugin.dll.a"
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") || true; fail "installed files differ from the list above"; }
cmp -s "$prefix/bin/Plugin.dll" "$build_dir/win32/Plugin.dll" || fail "the installed Plugin.dll is not the release build"

# Both import libraries define the symbol the __stdcall declaration asks for.
for library in libPlugin.dll.a Plugin.lib; do
  [[ $(llvm-nm "$prefix/lib/$library") == *" T _Pass@16"* ]] || fail "$library does not define _Pass@16"
done

# A 32-bit mingw host project.
cmake -S "$consumer" -B "$work/mingw" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" \
      > "$work/mingw.log" 2>&1 || { cat "$work/mingw.log"; fail "configuring the find_package host"; }
cmake --build "$work/mingw" >> "$work/mingw.log" 2>&1 || { cat "$work/mingw.log"; fail "building the find_package host"; }
[[ $(i686-w64-mingw32-objdump -p "$work/mingw/mingw_host.exe") == *"DLL Name: Plugin.dll"* ]] ||
  fail "the host does not import from Plugin.dll"

# Projects that cannot load the DLL: refused at find_package, saying why.
refused() {  # refused NAME EXPECTED_MESSAGE CMAKE_ARGS...
  local name=$1 message=$2
  shift 2
  if cmake -S "$consumer" -B "$work/$name" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@" > "$work/$name.log" 2>&1; then
    fail "find_package(Plugin) accepted the $name project"
  fi
  tr -s ' \n' ' ' < "$work/$name.log" | grep -qF "$message" || { cat "$work/$name.log"; fail "the $name project's refusal does not say '$message'"; }
  echo "refused, as it should be: $name project"
}
if command -v x86_64-w64-mingw32-gcc >/dev/null; then
  refused 64-bit "holds only a 32-bit Plugin.dll, which a 64-bit process cannot load" \
      -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc
  echo '#include "plugin.h"' > "$work/include_only.c"
  if x86_64-w64-mingw32-gcc -fsyntax-only -I"$prefix/include" "$work/include_only.c" 2> "$work/header.log"; then
    fail "plugin.h compiled for 64-bit Windows"
  fi
  grep -q 'error: #error "plugin.h: Plugin.dll is a 32-bit x86 DLL' "$work/header.log" || { cat "$work/header.log"; fail "plugin.h's #error"; }
  [ "$(grep -c ' error: ' "$work/header.log")" = 1 ] || { cat "$work/header.log"; fail "plugin.h's #error is not the only error"; }
  echo "refused, as it should be: plugin.h for 64-bit Windows"
else
  echo "note: x86_64-w64-mingw32-gcc is not installed; the 64-bit refusals were not tried"
fi
refused native "Plugin.dll is a Windows library, and this project builds for Linux"

mkdir -p "$work/run"
cp "$work/mingw/mingw_host.exe" "$test_key_dll" "$work/run/"
echo "the kit installs, is found and links; wrong targets are refused"
