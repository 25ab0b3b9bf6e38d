#!/usr/bin/env bash
# Builds the MSVC-ABI host as a host developer with clang and lld-link would, with no C runtime,
# linking the kit's Plugin.lib, then runs it under 32-bit Wine beside the test-key Plugin.dll.
#   msvc_host.sh SOURCE_DIR KIT_PREFIX RUN_DIR WINE_PREFIX
set -euo pipefail
source_dir=$1 kit=$2 run=$3 wine_prefix=$4
here=$source_dir/tests/hosts
out=$run/msvc
mkdir -p "$out"

for tool in clang lld-link llvm-dlltool; do
  command -v $tool >/dev/null || { echo "FAILED: $tool is missing (scripts/install.sh installs clang, lld and llvm)"; exit 1; }
done
clang --target=i686-pc-windows-msvc -O2 -ffreestanding -fno-builtin -fno-stack-protector -Wall -Wextra -Werror \
      -I"$kit/include" -I"$source_dir/tests/common" -c "$here/msvc_host.c" -o "$out/msvc_host.obj"
# KERNEL32's import library, as the Windows SDK would give it.
llvm-dlltool -m i386 -k -d "$here/kernel32.def" -l "$out/kernel32.lib"
lld-link /nologo /entry:HostEntry /subsystem:console /nodefaultlib /out:"$run/msvc_host.exe" \
         "$out/msvc_host.obj" "$kit/lib/Plugin.lib" "$out/kernel32.lib"

exec "$source_dir/tests/wine/run_under_wine.sh" "$wine_prefix" 0 "$run/msvc_host.exe"
