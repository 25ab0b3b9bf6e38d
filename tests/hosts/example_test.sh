#!/usr/bin/env bash
# The examples in the release zip, as a host developer first meets them: the commands the host guide
# (and, for 32-bit, README.txt) shows for building examples/, typed as shown in a copy of the unpacked
# zip, for one width; then the programs run under Wine of that width. The Plugin.dll copied beside
# the hosts must be the zip's of that width, and every host (run-time loading, import library and,
# for 32-bit, the MSVC-ABI host without a C runtime) must print what the native plugin-pass gives for
# the same text, then restore it. ARM64 has no such page command: Debian has no C runtime for ARM64,
# so the examples are built unchanged with clang through this project's toolchain file and a
# stand-in for the little of a C runtime they use (arm64_crt/), then run under arm64 Wine.
#   example_test.sh SOURCE_DIR BUILD_DIR KIT WORK WINE_PREFIX x86|x64|arm64
set -euo pipefail
source_dir=$1 build_dir=$2 kit=$3 work=$4 wine_prefix=$5 arch=$6
fail() { echo "FAILED: $*"; exit 1; }
case $arch in
  x86) out=out32 ;;
  x64) out=out64 ;;
  arm64) out=out-arm64 ;;
  *) echo "example_test.sh: the architecture is x86, x64 or arm64, not '$arch'" >&2; exit 2 ;;
esac
[ -f "$kit/examples/CMakeLists.txt" ] ||
  fail "$kit/examples/CMakeLists.txt is missing (ReleaseZipHoldsEveryArchitecture unpacks it)"
source "$source_dir/tests/common/page_commands.sh"

typed=$work/example-$arch
rm -rf "$typed"
cp -r "$kit" "$typed"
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
  CFLAGS=-D__USE_MINGW_ANSI_STDIO=0 cmake -S "$typed/examples" -B "$typed/$out" -G Ninja \
      --toolchain "$source_dir/cmake/aarch64-w64-mingw32.cmake" -DPlugin_DIR="$typed/lib/cmake/Plugin" \
      "-DCMAKE_C_STANDARD_LIBRARIES=-nostdlib -Wl,--entry,mainCRTStartup $crt/start.o $crt/libmsvcrt.a $crt/libkernel32.a" \
      > "$typed.log" 2>&1 || { cat "$typed.log"; fail "configuring the example for arm64"; }
  cmake --build "$typed/$out" >> "$typed.log" 2>&1 || { cat "$typed.log"; fail "building the example for arm64"; }
  hosts=("$out/host.exe" "$out/linked_host.exe")
else
  guide=$typed/docs/host-guide.md
  type_commands "$typed" "$guide" "cmake -S examples -B $out " "cmake --build $out( |$)" || fail "the guide's example, $arch"
  hosts=("$out/host.exe" "$out/linked_host.exe")
  if [ "$arch" = x86 ]; then
    # README.txt's example, a project of one's own finding the kit through Plugin_DIR, and the MSVC-ABI
    # recipe.
    type_commands "$typed" "$typed/README.txt" 'cmake -S examples -B out ' 'cmake --build out$' || fail "README.txt's example"
    cmp -s "$typed/out/Plugin.dll" "$kit/x86/bin/Plugin.dll" || fail "the Plugin.dll beside README.txt's example is not the zip's x86 DLL"
    hosts+=(out/host.exe out/linked_host.exe)
    type_commands "$typed" "$guide" 'cmake -S examples -B out-own .*-DPlugin_DIR' || fail "the guide's Plugin_DIR command"
    type_commands "$typed" "$guide" 'clang --target=i686' 'llvm-dlltool -m i386 -k -d examples/' 'lld-link /entry' ||
      fail "the guide's MSVC-ABI recipe"
    cp "$kit/x86/bin/Plugin.dll" "$typed/"
    hosts+=(bare_host.exe)
  fi
fi
cmp -s "$typed/$out/Plugin.dll" "$kit/$arch/bin/Plugin.dll" || fail "the Plugin.dll beside the $arch example is not the zip's $arch DLL"

PLUGIN_WINE_ARCH=$arch "$source_dir/tests/wine/run_under_wine.sh" --probe || exit 77

expected=$(printf 'attack at dawn' | "$build_dir/plugin-pass" | od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/ $//')
for host in "${hosts[@]}"; do
  # Run from another folder: the hosts must find their Plugin.dll beside themselves, not here.
  output=$(cd "$work" && PLUGIN_WINE_ARCH=$arch "$source_dir/tests/wine/run_under_wine.sh" "$wine_prefix" 0 \
           "$typed/$host" | tr -d '\r') ||
    { echo "$output"; fail "the $arch $host exited with an error"; }
  echo "$output"
  [[ $output == *"Pass(\"attack at dawn\") =$expected"$'\n'"passed again: the text is back"* ]] ||
    fail "the $arch $host does not print what plugin-pass gives ($expected) and the text restored"
done
echo "the zip's examples build for $arch as the pages show, find their Plugin.dll, and give plugin-pass's bytes"
