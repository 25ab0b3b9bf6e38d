#!/usr/bin/env bash
# A static estimate of RC4's hot loops from llvm-mca's models of one AMD and one Intel core, so that
# a loop that is fast on one vendor and stalls on the other shows on any machine: the DLL's eight-byte
# group loop that long runs take in src/cipher/rc4_i386.S (as the 32-bit build assembles it), and
# the x86-64 loop of src/cipher/rc4_x86_64.S (the native library and the 64-bit DLL).
#   bench/llvm_mca.sh [CPU...]        (default: znver3 skylake)
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=("$@")
((${#cpus[@]})) || cpus=(znver3 skylake)
for tool in llvm-mca i686-w64-mingw32-gcc i686-w64-mingw32-objdump x86_64-w64-mingw32-gcc x86_64-w64-mingw32-objdump; do
  command -v "$tool" > /dev/null || { echo "llvm_mca.sh: $tool not found (scripts/install.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# estimate TOOL_PREFIX SOURCE FIRST_LABEL END_LABEL TRIPLE: the instructions from FIRST_LABEL up to
# END_LABEL, without addresses; jumps are dropped (llvm-mca runs the block over and over by itself,
# and the rarely taken branches out of the loop are taken as not taken).
estimate() {
  local prefix=$1 source=$2 first=$3 end=$4 triple=$5 name
  name=$(basename "$source")
  "$prefix-gcc" -c "$source" -o "$work/$name.o"
  "$prefix-objdump" -d --no-show-raw-insn "$work/$name.o" |
    awk -v first="<$first>:" -v end="<$end>:" '$2 == first { on = 1; next } $2 == end { on = 0 }
         on && /^ *[0-9a-f]+:/ { sub(/^ *[0-9a-f]+:[ \t]*/, ""); if ($1 !~ /^j/) print }' > "$work/$name.s"
  [ -s "$work/$name.s" ] || { echo "llvm_mca.sh: $first was not found in $source" >&2; exit 1; }
  echo "$name, $first ($(wc -l < "$work/$name.s") instructions, 8 bytes):"
  for cpu in "${cpus[@]}"; do
    llvm-mca -mtriple="$triple" -mcpu="$cpu" -iterations=1000 "$work/$name.s" |
      awk -v cpu="$cpu" '/^Iterations:/ { n = $2 } /^Total Cycles:/ { c = $3 }
        END { printf "  %-10s %.2f cycles/byte\n", cpu, c / n / 8 }'
  done
}

echo "llvm-mca $(llvm-mca --version | awk '/LLVM version/ { print $NF }')"
estimate i686-w64-mingw32 src/cipher/rc4_i386.S Rc4GroupLoop Rc4GroupLoopEnd i686-unknown-unknown
estimate x86_64-w64-mingw32 src/cipher/rc4_x86_64.S Rc4GroupLoopWide Rc4GroupLoopWideEnd x86_64-unknown-unknown
