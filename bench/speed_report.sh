#!/usr/bin/env bash
# Every speed figure of the README in one run, on this machine: RC4 in core cycles beside OpenSSL
# (rc4_cycles, its JSON and the chart docs/rc4-cycles.png), llvm-mca's estimate of the DLL's loop,
# the DLL's instruction counts in the emulator, Google Benchmark's throughput table, and plugin-pass
# against `openssl enc -rc4`. Everything printed is also kept in BUILD_DIR/bench/speed-report.txt.
#   bench/speed_report.sh [BUILD_DIR] [TOOL_MiB]      (defaults: build, 256; TOOL_MiB 0 skips the tool)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool_mib=${2:-256}
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
  { echo "speed_report.sh: $build is not a configured build folder (run scripts/install.sh)" >&2; exit 1; }
targets=(rc4_cycles rc4_benchmark plugin-pass)
[ -d "$build/win32" ] && targets+=(dll_instruction_count)
cmake --build "$build" --target "${targets[@]}" > /dev/null

report=$build/bench/speed-report.txt
json=$build/bench/rc4_cycles.json
{
  echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
  echo
  echo "== rc4_cycles: core cycles per call and per byte, keyed afresh, beside OpenSSL"
  "$build/bench/rc4_cycles" --json="$json"
  echo
  echo "== llvm-mca: the DLL's loop on an AMD and an Intel model"
  bash bench/llvm_mca.sh
  if [ -x "$build/bench/dll_instruction_count" ]; then
    echo
    echo "== the real Plugin.dll's instructions, counted in the emulator"
    "$build/bench/dll_instruction_count"
  fi
  echo
  echo "== rc4_benchmark: throughput, median of 5 repetitions"
  "$build/bench/rc4_benchmark" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 2> /dev/null | sed -n '/^ *size /,$p'
  if [ "$tool_mib" -gt 0 ]; then
    echo
    echo "== plugin-pass vs openssl enc -rc4"
    bash bench/tool_vs_openssl.sh "$build" "$tool_mib"
  fi
} 2>&1 | tee "$report"

bash bench/cycles_chart.sh "$json" docs/rc4-cycles.png
echo "speed_report.sh: figures in $report, JSON in $json, chart in docs/rc4-cycles.png"
