#!/usr/bin/env bash
# Builds the MSVC-ABI host as a host developer with clang and lld-link would, with no C runtime,
# linking the kit's Plugin.lib of one width, then runs it under Wine of that width beside the
# test-key Plugin.dll. RUN_DIR is the kit test's run folder of that width.
#   msvc_host.sh SOURCE_DIR KIT_PREFIX RUN_DIR WINE_PREFIX x86|x64
set -euo pipefail
source_dir=$1 kit=$2 run=$3 wine_prefix=$4 arch=$5
here=$source_dir/tests/hosts
out=$run/msvc
case $arch in
  x86) target=i686-pc-windows-msvc machine=i386 ;;
  x64) target=x86_64-pc-windows-msvc machine=i386:x86-64 ;;
  *) echo "msvc_host.sh: the architecture is x86 or x64, not '$arch'" >&2; exit 2 ;;
esac
mkdir -p "$out"

for tool in clang lld-link llvm-dlltool; do
  command -v $tool >/dev/null || { echo "FAILED: $tool is missing (scripts/install.sh installs clang, lld and llvm)"; exit 1; }
done
clang --target=$target -O2 -ffreestanding -fno-builtin -fno-stack-protector -Wall -Wextra -Werror \
      -I"$kit/include" -I"$source_dir/tests/common" -c "$here/msvc_host.c" -o "$out/msvc_host.obj"
# KERNEL32's import library, as the Windows SDK would give it, from the kit's examples/kernel32.def.
# x64 names carry no @N, so its definition is the same list with the decoration taken off.
kernel32_def=$kit/examples/kernel32.def
if [ "$arch" = x64 ]; then sed -E 's/@[0-9]+$//' "$kernel32_def" > "$out/kernel32.def"; else cp "$kernel32_def" "$out/"; fi
llvm-dlltool -m $machine -k -d "$out/kernel32.def" -l "$out/kernel32.lib"
lld-link /nologo /entry:HostEntry /subsystem:console /nodefaultlib /out:"$run/msvc_host.exe" \
         "$out/msvc_host.obj" "$kit/$arch/lib/Plugin.lib" "$out/kernel32.lib"

PLUGIN_WINE_ARCH=$arch exec "$source_dir/tests/wine/run_under_wine.sh" "$wine_prefix" 0 "$run/msvc_host.exe"
