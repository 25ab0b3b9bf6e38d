#!/usr/bin/env bash
# The host developer kit as a host developer meets it: `cmake --install` into a fresh prefix gives
# exactly the promised files, every architecture side by side; a mingw project of each architecture
# (ARM64: clang) finds it with find_package(Plugin 1.0 REQUIRED) and links Plugin::Plugin of its own
# architecture, and Plugin_DLL and Plugin_KEY_ID name that architecture's DLL and key id, for
# mingw, MSVC-ABI clang and clang-cl (MSVC) projects alike; a prefix without a project's
# architecture refuses it, and so does every prefix a project that cannot use any, with a clear
# message; plugin.h stops a compiler for a target it does
# not serve with its #error; an import library made from the kit's 32-bit Plugin.def with dlltool -k
# imports the export's real name. Leaves WORK/run/x86/, WORK/run/x64/ and WORK/run/arm64/ with the
# linked hosts and the test-key Plugin.dll of that architecture beside them, for the Wine runs that
# follow. Each ARCH is name:triplet:programs of cmake/Architectures.cmake (x86:i686-w64-mingw32:ON).
#   kit_test.sh SOURCE_DIR BUILD_DIR WORK ARCH...
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3
shift 3
(($#)) || { echo "kit_test.sh: no architectures given" >&2; exit 2; }
consumer=$source_dir/tests/hosts/find_package
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" > "$work/install.log" || fail "cmake --install (see $work/install.log)"

expected=$(cat "$source_dir/tests/hosts/kit_files.txt")  # sorted as LC_ALL=C sorts
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") || true; fail "installed files differ from kit_files.txt"; }

# Per architecture: the symbol the import libraries must define (the __stdcall declaration asks for
# _Pass@16 on 32-bit x86; x64 and ARM64 have no decoration). Where Debian has no C runtime for it
# (ARM64), its hosts are the one that needs none (msvc_host.c), with a KERNEL32 import library of
# their own.
clang_cl=$(dirname "$(readlink -f "$(command -v clang)")")/clang-cl
declare -A msvc_processor=([x86]=x86 [x64]=AMD64 [arm64]=ARM64)  # MSVC's names, CMAKE_SYSTEM_PROCESSOR
# What find_package gave a project of ARCH (the find_package project prints it): its own
# architecture's DLL and import library, and the key id of its build.
package_gives() {  # package_gives LOG ARCH IMPORT_LIBRARY KEY_ID
  local pair
  for pair in "Plugin_DLL=$prefix/$2/bin/Plugin.dll" "Plugin_KEY_ID=$4" "IMPORTED_LOCATION=$prefix/$2/bin/Plugin.dll" \
              "IMPORTED_IMPLIB=$prefix/$2/lib/$3"; do
    grep -qxF -- "-- $pair" "$1" ||
      { grep -E -- '^-- [A-Za-z_]+=' "$1" || true; fail "$(basename "$1" .log): the package does not give $pair"; }
  done
}
for architecture in "$@"; do
  IFS=: read -r arch triplet programs <<< "$architecture"
  symbol=Pass
  [ "$arch" != x86 ] || symbol=_Pass@16
  key_id=$(cat "$build_dir/$arch/Plugin.keyid")
  cmp -s "$prefix/$arch/bin/Plugin.dll" "$build_dir/$arch/Plugin.dll" || fail "the installed $arch Plugin.dll is not the release build"
  for library in libPlugin.dll.a Plugin.lib; do
    llvm-nm "$prefix/$arch/lib/$library" | grep -qxF "00000000 T $symbol" || fail "$arch/lib/$library does not define $symbol"
  done

  cmake -S "$consumer" -B "$work/mingw-$arch" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/$triplet.cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" > "$work/mingw-$arch.log" 2>&1 || { cat "$work/mingw-$arch.log"; fail "configuring the $arch find_package host"; }
  package_gives "$work/mingw-$arch.log" $arch libPlugin.dll.a "$key_id"
  # MSVC-ABI projects of the same architecture: clang for the MSVC target, and clang-cl, which sets
  # MSVC. Configured only: linking them needs the Windows SDK (msvc_host.sh links by hand).
  for compiler in clang "$clang_cl"; do
    name=msvc-abi-$(basename "$compiler")-$arch
    cmake -S "$consumer" -B "$work/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$consumer/msvc-abi-toolchain.cmake" \
          -DMSVC_ABI_COMPILER="$compiler" -DMSVC_ABI_TARGET="${triplet%%-*}-pc-windows-msvc" \
          -DMSVC_ABI_PROCESSOR="${msvc_processor[$arch]}" -DCMAKE_PREFIX_PATH="$prefix" > "$work/$name.log" 2>&1 ||
      { cat "$work/$name.log"; fail "configuring the $name project"; }
    package_gives "$work/$name.log" $arch Plugin.lib "$key_id"
  done
  cmake --build "$work/mingw-$arch" >> "$work/mingw-$arch.log" 2>&1 || { cat "$work/mingw-$arch.log"; fail "building the $arch find_package host"; }
  [[ $(llvm-objdump -p "$work/mingw-$arch/mingw_host.exe") == *"DLL Name: Plugin.dll"* ]] ||
    fail "the $arch host does not import from Plugin.dll"
  # The same host linked by hand with -lPlugin, as README.txt and the host guide show.
  if [ "$programs" != ON ]; then
    clang --target="$triplet" -nostdlibinc -isystem /usr/share/mingw-w64/include -nostdlib -Wl,--entry,HostEntry \
        -fuse-ld=lld "$source_dir/tests/hosts/msvc_host.c" -I"$prefix/include" -I"$source_dir/tests/common" \
        -L"$prefix/$arch/lib" -lPlugin "$work/mingw-$arch/libkernel32.a" -o "$work/direct_host-$arch.exe" ||
      fail "linking the $arch host with -lPlugin"
  else
    $triplet-gcc "$source_dir/tests/hosts/mingw_host.c" -I"$prefix/include" -I"$source_dir/tests/common" \
        -L"$prefix/$arch/lib" -lPlugin -o "$work/direct_host-$arch.exe" || fail "linking the $arch host with -lPlugin"
  fi
  [[ $(llvm-objdump -p "$work/direct_host-$arch.exe") == *"DLL Name: Plugin.dll"* ]] ||
    fail "the $arch host linked with -lPlugin does not import from Plugin.dll"
  mkdir -p "$work/run/$arch"
  cp "$work/mingw-$arch/mingw_host.exe" "$build_dir/$arch/test-key/Plugin.dll" "$work/run/$arch/"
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
cmake --install "$build_dir/x86" --prefix "$work/only-x86" > /dev/null
cmake --install "$build_dir/x64" --prefix "$work/only-x64" > /dev/null
cmake --install "$build_dir/x86" --prefix "$work/x86-and-x64" > /dev/null
cmake --install "$build_dir/x64" --prefix "$work/x86-and-x64" > /dev/null
refused x64-against-x86 "$work/only-x86" "builds x64 code, but the Plugin package in $work/only-x86 holds Plugin.dll only for x86" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/x86_64-w64-mingw32.cmake"
refused x86-against-x64 "$work/only-x64" "builds x86 code, but the Plugin package in $work/only-x64 holds Plugin.dll only for x64" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake"
refused arm64-against-x86-and-x64 "$work/x86-and-x64" "builds arm64 code, but the Plugin package in $work/x86-and-x64 holds Plugin.dll only for x64, x86" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/aarch64-w64-mingw32.cmake"
refused native "$prefix" "Plugin.dll is a Windows library, and this project builds for Linux"

# A Windows target no DLL serves (32-bit Arm), and ARM64EC, which loads x64 DLLs and no host of
# which has been tested: the header's #error, and nothing else. ARM64EC only where clang tells it
# from ARM64 (Debian 12's does not).
echo '#include "plugin.h"' > "$work/include_only.c"
unserved=(thumbv7-pc-windows-msvc)
if clang --target=arm64ec-pc-windows-msvc -dM -E -x c /dev/null 2> /dev/null | grep -q '_M_ARM64EC'; then
  unserved+=(arm64ec-pc-windows-msvc)
fi
for target in "${unserved[@]}"; do
  if clang --target=$target -ffreestanding -fsyntax-only -I"$prefix/include" "$work/include_only.c" 2> "$work/header.log"; then
    fail "plugin.h compiled for $target"
  fi
  grep -q 'error: "plugin.h: Plugin.dll is built for 32-bit x86, x64 and ARM64 Windows only' "$work/header.log" ||
    { cat "$work/header.log"; fail "plugin.h's #error for $target"; }
  [ "$(grep -c ' error: ' "$work/header.log")" = 1 ] || { cat "$work/header.log"; fail "plugin.h's #error is not the only error for $target"; }
  echo "refused, as it should be: plugin.h for $target"
done
# ... and ARM64 itself compiles.
clang --target=aarch64-pc-windows-msvc -ffreestanding -fsyntax-only -I"$prefix/include" "$work/include_only.c" ||
  fail "plugin.h does not compile for ARM64 Windows"

echo "the kit installs every architecture, each is found and links; wrong targets are refused"
