#!/usr/bin/env bash
# Draws cycles per byte against call size (log scale) from rc4_cycles' JSON: the DLL's loop, the
# native loop and OpenSSL, each keyed afresh on every call.
#   bench/cycles_chart.sh RC4_CYCLES_JSON OUTPUT_PNG
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: bench/cycles_chart.sh RC4_CYCLES_JSON OUTPUT_PNG" >&2; exit 2; }
json=$1
png=$2
for tool in jq gnuplot; do
  command -v "$tool" > /dev/null || { echo "cycles_chart.sh: $tool not found (scripts/install.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cases=(dll dll_any_key native openssl)
titles=("DLL (rc4\\\\_i386.S), built-in key" "DLL (rc4\\\\_i386.S), any other key" "native (rc4\\\\_x86\\\\_64.S), built-in key"
        "OpenSSL RC4\\\\_set\\\\_key + RC4")
for c in "${cases[@]}"; do
  jq -r --arg c "$c" '.results[] | select(.case == $c) | "\(.size) \(.cycles_per_byte_median)"' "$json" > "$work/$c.dat"
  [ -s "$work/$c.dat" ] || { echo "cycles_chart.sh: no results for '$c' in $json" >&2; exit 1; }
done
cpu=$(jq -r .cpu "$json")
windows=$(jq -r .windows_per_case "$json")
processes=$(jq -r '.processes // 1' "$json")
statistic="median of $windows windows"
[ "$processes" -gt 1 ] && statistic="median over $processes processes of each one's median of $windows windows"

plots=()
for k in "${!cases[@]}"; do
  plots+=("'$work/${cases[k]}.dat' using 1:2 with linespoints linestyle $((k + 1)) title \"${titles[k]}\"")
done
gnuplot <<GNUPLOT
set terminal pngcairo size 900,560 font "sans,10"
set output "$png"
set title "RC4 per call, keyed afresh: core cycles per byte ($statistic)\n$cpu"
set logscale xy
set xrange [12:22000000]
set xlabel "call size (bytes)"
set ylabel "core cycles per byte"
set xtics ("16" 16, "64" 64, "256" 256, "1 Ki" 1024, "4 Ki" 4096, "16 Ki" 16384, "64 Ki" 65536, \
           "256 Ki" 262144, "1 Mi" 1048576, "4 Mi" 4194304, "16 Mi" 16777216)
set grid xtics ytics mytics
set key top right
set style line 1 linecolor rgb "#c0392b" linewidth 2 pointtype 7
set style line 2 linecolor rgb "#e67e22" linewidth 1 dashtype 2 pointtype 6
set style line 3 linecolor rgb "#2471a3" linewidth 2 pointtype 5
set style line 4 linecolor rgb "#555555" linewidth 2 pointtype 9
plot $(IFS=,; echo "${plots[*]}")
GNUPLOT
echo "cycles_chart.sh: wrote $png"
