#!/usr/bin/env bash
# The host developer kit as a host developer meets it: `cmake --install` into a fresh prefix gives
# exactly the promised files, both widths side by side; a mingw project of each width finds it with
# find_package(Plugin 1.0 REQUIRED) and links Plugin::Plugin of its own width; a prefix holding one
# width refuses a project of the other, and every project that cannot use either, with a clear
# message; plugin.h stops a compiler for a target it does not serve with its #error; an import
# library made from the kit's 32-bit Plugin.def with dlltool -k imports the export's real name.
# Leaves WORK/run/x86/ and WORK/run/x64/ with the linked hosts and the test-key Plugin.dll of that
# width beside them, for the Wine runs that follow.
#   kit_test.sh SOURCE_DIR BUILD_DIR WORK
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3
consumer=$source_dir/tests/hosts/find_package
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" > "$work/install.log" || fail "cmake --install (see $work/install.log)"

expected=$(cat "$source_dir/tests/hosts/kit_files.txt")  # sorted as LC_ALL=C sorts
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") || true; fail "installed files differ from kit_files.txt"; }

# Per width: the folder, its Windows build, the mingw triplet and the symbol the import libraries
# must define (the __stdcall declaration asks for _Pass@16 on 32-bit; x64 has no decoration).
widths=("x86 win32 i686-w64-mingw32 _Pass@16" "x64 win64 x86_64-w64-mingw32 Pass")
for width in "${widths[@]}"; do
  read -r arch build triplet symbol <<< "$width"
  cmp -s "$prefix/$arch/bin/Plugin.dll" "$build_dir/$build/Plugin.dll" || fail "the installed $arch Plugin.dll is not the release build"
  for library in libPlugin.dll.a Plugin.lib; do
    llvm-nm "$prefix/$arch/lib/$library" | grep -qxF "00000000 T $symbol" || fail "$arch/lib/$library does not define $symbol"
  done

  cmake -S "$consumer" -B "$work/mingw-$arch" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/$triplet.cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" > "$work/mingw-$arch.log" 2>&1 || { cat "$work/mingw-$arch.log"; fail "configuring the $arch find_package host"; }
  cmake --build "$work/mingw-$arch" >> "$work/mingw-$arch.log" 2>&1 || { cat "$work/mingw-$arch.log"; fail "building the $arch find_package host"; }
  [[ $($triplet-objdump -p "$work/mingw-$arch/mingw_host.exe") == *"DLL Name: Plugin.dll"* ]] ||
    fail "the $arch host does not import from Plugin.dll"
  # The same host linked by hand with -lPlugin, as README.txt and the host guide show.
  $triplet-gcc "$source_dir/tests/hosts/mingw_host.c" -I"$prefix/include" -I"$source_dir/tests/common" \
      -L"$prefix/$arch/lib" -lPlugin -o "$work/direct_host-$arch.exe" || fail "linking the $arch host with -lPlugin"
  [[ $($triplet-objdump -p "$work/direct_host-$arch.exe") == *"DLL Name: Plugin.dll"* ]] ||
    fail "the $arch host linked with -lPlugin does not import from Plugin.dll"
  mkdir -p "$work/run/$arch"
  cp "$work/mingw-$arch/mingw_host.exe" "$build_dir/$build/test-key/Plugin.dll" "$work/run/$arch/"
done

# A 32-bit host's own import library, made from the kit's Plugin.def as toolchains without ours do.
# dlltool -k keeps the @16 off the name the host imports, so the loader finds the export "Pass";
# without -k the host imports "Pass@16", which no Plugin.dll exports, and fails at its first call.
imported_names() {  # the names an executable imports from Plugin.dll
  # The name is the last column: objdump prints 3 (binutils 2.40) or 4 (2.44, with the ordinal).
  i686-w64-mingw32-objdump -p "$1" | sed -n '/DLL Name: Plugin.dll/,/^$/p' | awk 'NR > 2 && NF >= 3 {print $NF}'
}
own=$work/own-import-library
mkdir -p "$own"
for flag in -k ""; do
  i686-w64-mingw32-dlltool $flag -d "$prefix/x86/lib/Plugin.def" -l "$own/libPlugin$flag.dll.a" ||
    fail "dlltool $flag on x86/lib/Plugin.def"
  i686-w64-mingw32-gcc "$source_dir/tests/hosts/mingw_host.c" -I"$prefix/include" -I"$source_dir/tests/common" \
      "$own/libPlugin$flag.dll.a" -o "$own/host$flag.exe" ||
    fail "linking a host against the import library from dlltool $flag"
done
[ "$(imported_names "$own/host-k.exe")" = Pass ] || fail "a host linked through dlltool -k does not import Pass"
[ "$(imported_names "$own/host.exe")" = Pass@16 ] ||
  fail "without -k the host imports $(imported_names "$own/host.exe"), so the guide's warning is wrong"
cp "$own/host-k.exe" "$work/run/x86/own_import_library_host.exe"

# Projects that cannot load the DLL: refused at find_package, saying why.
refused() {  # refused NAME PREFIX EXPECTED_MESSAGE CMAKE_ARGS...
  local name=$1 from=$2 message=$3
  shift 3
  if cmake -S "$consumer" -B "$work/$name" -G Ninja -DCMAKE_PREFIX_PATH="$from" "$@" > "$work/$name.log" 2>&1; then
    fail "find_package(Plugin) accepted the $name project"
  fi
  tr -s ' \n' ' ' < "$work/$name.log" | grep -qF "$message" || { cat "$work/$name.log"; fail "the $name project's refusal does not say '$message'"; }
  echo "refused, as it should be: $name project"
}
cmake --install "$build_dir/win32" --prefix "$work/only-x86" > /dev/null
cmake --install "$build_dir/win64" --prefix "$work/only-x64" > /dev/null
refused 64-bit-against-x86 "$work/only-x86" "holds only a 32-bit Plugin.dll, which a 64-bit process cannot load" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/x86_64-w64-mingw32.cmake"
refused 32-bit-against-x64 "$work/only-x64" "holds only a 64-bit Plugin.dll, which a 32-bit process cannot load" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake"
refused native "$prefix" "Plugin.dll is a Windows library, and this project builds for Linux"

# A Windows target neither DLL serves (64-bit Arm): the header's #error, and nothing else.
echo '#include "plugin.h"' > "$work/include_only.c"
if clang --target=aarch64-pc-windows-msvc -ffreestanding -fsyntax-only -I"$prefix/include" "$work/include_only.c" 2> "$work/header.log"; then
  fail "plugin.h compiled for 64-bit Arm Windows"
fi
grep -q 'error: "plugin.h: Plugin.dll is built for 32-bit x86 and x64 Windows only' "$work/header.log" || { cat "$work/header.log"; fail "plugin.h's #error"; }
[ "$(grep -c ' error: ' "$work/header.log")" = 1 ] || { cat "$work/header.log"; fail "plugin.h's #error is not the only error"; }
echo "refused, as it should be: plugin.h for 64-bit Arm Windows"

echo "the kit installs both widths, each is found and links; wrong targets are refused"
