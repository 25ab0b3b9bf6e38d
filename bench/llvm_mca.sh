#!/usr/bin/env bash
# A static estimate of the DLL's hot loop (the eight-byte group loop that long runs take in
# src/cipher/rc4_i386.S, as the 32-bit build assembles it) from llvm-mca's models of one AMD and one
# Intel core, so that a loop that is fast on one vendor and stalls on the other shows on any machine.
#   bench/llvm_mca.sh [CPU...]        (default: znver3 skylake)
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=("$@")
((${#cpus[@]})) || cpus=(znver3 skylake)
for tool in llvm-mca i686-w64-mingw32-gcc i686-w64-mingw32-objdump; do
  command -v "$tool" > /dev/null || { echo "llvm_mca.sh: $tool not found (scripts/install.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

i686-w64-mingw32-gcc -c src/cipher/rc4_i386.S -o "$work/rc4_i386.o"
# The instructions from Rc4GroupLoop up to Rc4GroupLoopEnd, without addresses; the closing jump is
# dropped (llvm-mca runs the block over and over by itself).
i686-w64-mingw32-objdump -d --no-show-raw-insn "$work/rc4_i386.o" |
  awk '/<Rc4GroupLoop>:/ { on = 1; next } /<Rc4GroupLoopEnd>:/ { on = 0 }
       on && /^ *[0-9a-f]+:/ { sub(/^ *[0-9a-f]+:[ \t]*/, ""); if ($1 !~ /^j/) print }' > "$work/loop.s"
[ -s "$work/loop.s" ] || { echo "llvm_mca.sh: the group loop was not found in rc4_i386.S" >&2; exit 1; }

echo "llvm-mca $(llvm-mca --version | awk '/LLVM version/ { print $NF }'), rc4_i386.S group loop ($(wc -l < "$work/loop.s") instructions, 8 bytes):"
for cpu in "${cpus[@]}"; do
  llvm-mca -mtriple=i686-unknown-unknown -mcpu="$cpu" -iterations=1000 "$work/loop.s" |
    awk -v cpu="$cpu" '/^Iterations:/ { n = $2 } /^Total Cycles:/ { c = $3 }
      END { printf "  %-10s %.2f cycles/byte\n", cpu, c / n / 8 }'
done
