#!/usr/bin/env bash
# The 64-bit Plugin.dll's Pass under 64-bit Wine against OpenSSL's RC4 natively, in cycles, on this
# machine in one run: ROUNDS rounds, each running the Windows timer (build/win64/pass_cycles.exe)
# and then the native one (build/bench/openssl_cycles), both timing every call with the time-stamp counter
# and printing the median per size. Prints the median over the rounds for each side, cycles per byte
# and the ratio OpenSSL / Pass (above 1: Pass is faster), with the CPU and the load.
#   bash bench/dll64_vs_openssl.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=$(readlink -f "${1:-build}")
rounds=${2:-5}
here=$(dirname "$(readlink -f "$0")")
timer=$build/win64/pass_cycles.exe dll=$build/win64/Plugin.dll native=$build/bench/openssl_cycles
for f in "$timer" "$dll" "$native"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done

runner=$here/../tests/wine/run_under_wine.sh
prefix=$build/tests/wine/prefix64  # the 64-bit Wine tests' prefix (made on first use)
export PLUGIN_WINE_ARCH=win64
"$runner" --probe >/dev/null || { echo "64-bit Wine cannot run here: nothing to time" >&2; exit 1; }

results=$(mktemp)
trap 'rm -f "$results"' EXIT
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) logical CPUs"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  "$runner" "$prefix" 0 "$timer" "$dll" 2>/dev/null | tr -d '\r' | grep -E '^(dll|heap) ' >> "$results"
  "$native" >> "$results"
  echo "round $round of $rounds done" >&2
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() {  # median of the numbers on standard input
  sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
side() { awk -v side="$1" -v s="$2" '$1 == side && $2 == s { print $3 }' "$results" | median; }
printf "%10s %14s %14s %9s %11s %7s %14s\n" size "Pass cyc/call" "OpenSSL cyc" "Pass c/B" "OpenSSL c/B" ratio "heap, 3 blocks"
for size in $(awk '{ print $2 }' "$results" | sort -nu); do
  awk -v s="$size" -v d="$(side dll "$size")" -v o="$(side openssl "$size")" -v h="$(side heap "$size")" \
    'BEGIN { printf "%10d %14d %14d %9.2f %11.2f %7.2f %14d\n", s, d, o, d / s, o / s, o / d, h }'
done
echo "(medians of $rounds rounds; ratio = OpenSSL cycles / Pass cycles, above 1 means Pass is faster;"
echo " the last column is the heap alone giving, filling and taking back three blocks of that size,"
echo " as a call holds at once: its working copy, its result and the caller's block)"
