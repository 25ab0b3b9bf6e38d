#!/usr/bin/env bash
# The examples in the release zip, as a host developer first meets them: the commands the host guide
# (and, for 32-bit, README.txt) shows for building examples/, typed as shown in a copy of the unpacked
# zip, for one width; then the programs run under Wine of that width. The Plugin.dll copied beside
# the hosts must be the zip's of that width, and every host (run-time loading, import library and,
# for 32-bit, the MSVC-ABI host without a C runtime) must print what the native plugin-pass gives for
# the same text, then restore it.
#   example_test.sh SOURCE_DIR BUILD_DIR KIT WORK WINE_PREFIX x86|x64
set -euo pipefail
source_dir=$1 build_dir=$2 kit=$3 work=$4 wine_prefix=$5 arch=$6
fail() { echo "FAILED: $*"; exit 1; }
case $arch in
  x86) out=out32 wine_arch=win32 ;;
  x64) out=out64 wine_arch=win64 ;;
  *) echo "example_test.sh: the width is x86 or x64, not '$arch'" >&2; exit 2 ;;
esac
[ -f "$kit/examples/CMakeLists.txt" ] ||
  fail "$kit/examples/CMakeLists.txt is missing (ReleaseZipHoldsBothWidths unpacks it)"
PLUGIN_WINE_ARCH=$wine_arch "$source_dir/tests/wine/run_under_wine.sh" --probe || exit 77
source "$source_dir/tests/hosts/page_commands.sh"

typed=$work/example-$arch
rm -rf "$typed"
cp -r "$kit" "$typed"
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
cmp -s "$typed/$out/Plugin.dll" "$kit/$arch/bin/Plugin.dll" || fail "the Plugin.dll beside the $arch example is not the zip's $arch DLL"

expected=$(printf 'attack at dawn' | "$build_dir/plugin-pass" | od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/ $//')
for host in "${hosts[@]}"; do
  # Run from another folder: the hosts must find their Plugin.dll beside themselves, not here.
  output=$(cd "$work" && PLUGIN_WINE_ARCH=$wine_arch "$source_dir/tests/wine/run_under_wine.sh" "$wine_prefix" 0 \
           "$typed/$host" | tr -d '\r') ||
    { echo "$output"; fail "the $arch $host exited with an error"; }
  echo "$output"
  [[ $output == *"Pass(\"attack at dawn\") =$expected"$'\n'"passed again: the text is back"* ]] ||
    fail "the $arch $host does not print what plugin-pass gives ($expected) and the text restored"
done
echo "the zip's examples build for $arch as the pages show, find their Plugin.dll, and give plugin-pass's bytes"
