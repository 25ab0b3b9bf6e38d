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
  "$runner" "$prefix" 0 "$timer" "$dll" 2>/dev/null | tr -d '\r' | grep -E '^(dll|warm|heap) ' >> "$results"
  "$native" >> "$results"
  echo "round $round of $rounds done" >&2
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() {  # median of the numbers on standard input
  sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
side() { awk -v side="$1" -v s="$2" '$1 == side && $2 == s { print $3 }' "$results" | median; }
printf "%9s | %-28s | %-28s | %-21s | %11s\n" "" "Pass" "Pass, warm heap" "OpenSSL" "heap alone"
printf "%9s | %13s %7s %6s | %13s %7s %6s | %13s %7s | %11s\n" size cycles/call c/B ratio cycles/call c/B ratio cycles/call c/B "3 blocks"
for size in $(awk '{ print $2 }' "$results" | sort -nu); do
  awk -v s="$size" -v d="$(side dll "$size")" -v w="$(side warm "$size")" -v o="$(side openssl "$size")" -v h="$(side heap "$size")" \
    'BEGIN { printf "%9d | %13d %7.2f %6.2f | %13d %7.2f %6.2f | %13d %7.2f | %11d\n", s, d, d / s, o / d, w, w / s, o / w, o, o / s, h }'
done
echo "(medians of $rounds rounds, cycles by the time-stamp counter; ratio = OpenSSL cycles / Pass"
echo " cycles, above 1 means Pass is faster. \"Pass\" runs on the process heap as hosts meet it;"
echo " \"Pass, warm heap\" is the same DLL with its HeapAlloc/HeapFree standing in on blocks already"
echo " used, i.e. its own work; \"heap alone\" is the process heap giving, filling and taking back the"
echo " three blocks of that size that one call holds at once)"
