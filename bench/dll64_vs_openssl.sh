#!/usr/bin/env bash
# The 64-bit Plugin.dll's Pass under 64-bit Wine against OpenSSL's RC4 natively, in cycles, on this
# machine in one run: ROUNDS rounds, each running the Windows timer (build/win64/pass_cycles.exe)
# and then the native one (build/openssl_cycles), both timing every call with the time-stamp counter
# and printing the median per size. Prints the median over the rounds for each side, cycles per byte
# and the ratio OpenSSL / Pass (above 1: Pass is faster), with the CPU and the load.
#   bash bench/dll64_vs_openssl.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=$(readlink -f "${1:-build}")
rounds=${2:-5}
here=$(dirname "$(readlink -f "$0")")
timer=$build/win64/pass_cycles.exe dll=$build/win64/Plugin.dll native=$build/openssl_cycles
for f in "$timer" "$dll" "$native"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done

runner=$here/../tests/wine/run_under_wine.sh
prefix=$build/bench/wine64-prefix
export PLUGIN_WINE_ARCH=win64
"$runner" --probe >/dev/null || { echo "64-bit Wine cannot run here: nothing to time" >&2; exit 1; }

results=$(mktemp)
trap 'rm -f "$results"' EXIT
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) logical CPUs"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  "$runner" "$prefix" 0 "$timer" "$dll" 2>/dev/null | tr -d '\r' | grep '^dll ' >> "$results"
  "$native" >> "$results"
  echo "round $round of $rounds done" >&2
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() {  # median of the numbers on standard input
  sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf "%10s %14s %14s %10s %12s %7s\n" size "Pass cyc/call" "OpenSSL cyc" "Pass c/B" "OpenSSL c/B" ratio
for size in $(awk '{ print $2 }' "$results" | sort -nu); do
  d=$(awk -v s="$size" '$1 == "dll" && $2 == s { print $3 }' "$results" | median)
  o=$(awk -v s="$size" '$1 == "openssl" && $2 == s { print $3 }' "$results" | median)
  awk -v s="$size" -v d="$d" -v o="$o" 'BEGIN { printf "%10d %14d %14d %10.2f %12.2f %7.2f\n", s, d, o, d / s, o / s, o / d }'
done
echo "(medians of $rounds rounds; ratio = OpenSSL cycles / Pass cycles, above 1 means Pass is faster)"
