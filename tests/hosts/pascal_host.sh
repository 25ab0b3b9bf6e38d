#!/usr/bin/env bash
# Builds the Pascal host with Free Pascal for i386-win32 (the compiler is made once and cached),
# then runs it under 32-bit Wine beside the test-key Plugin.dll.
#   pascal_host.sh SOURCE_DIR FPC_CACHE RUN_DIR WINE_PREFIX
set -euo pipefail
source_dir=$1 cache=$2 run=$3 wine_prefix=$4
here=$source_dir/tests/hosts
out=$run/pascal
mkdir -p "$out"

"$here/build_fpc_win32.sh" "$cache" || exit $?
cmake -DHEADER="$source_dir/tests/common/rfc6229_vectors.h" -DOUTPUT="$out/rfc6229_vectors.inc" \
      -P "$here/pascal_vectors.cmake"
# -n: not the system's fpc.cfg, which names the native units. -WR: with relocations, so that the host
# loads wherever Wine has room: under qemu-user, a position-independent Wine loader (Debian 13's) is
# itself placed at 0x400000, the base a program without relocations must have.
"$cache/ppc386" -n -Twin32 -Pi386 -O2 -Xs -WR -vew -Fu"$cache/units" -Fi"$out" -FU"$out" -FE"$run" \
                "$here/pascal_host.pas"

exec "$source_dir/tests/wine/run_under_wine.sh" "$wine_prefix" 0 "$run/pascal_host.exe"
