#!/usr/bin/env bash
# Every speed figure of the README in one run, on this machine: RC4 in core cycles beside OpenSSL
# (rc4_cycles, its JSON and the chart docs/rc4-cycles.png), a minute of rc4_state_watch, llvm-mca's
# estimate of RC4's loops, the DLL's instruction counts in the emulator, Google Benchmark's throughput table, and plugin-pass
# against `openssl enc -rc4`. Everything printed is also kept in BUILD_DIR/bench/speed-report.txt.
#
# rc4_cycles runs in five processes, ten seconds apart: the AMD build machine switches every few
# seconds between two states, for every process at once (OpenSSL's loop is much faster in one of
# them; the lines of one rc4_cycles run show it), so a run of a few seconds can fall entirely in one
# of them. The JSON and the chart take, for every case and size,
# the median of the five processes' medians; each process's own table is in the report.
#   bench/speed_report.sh [BUILD_DIR] [TOOL_MiB]      (defaults: build, 256; TOOL_MiB 0 skips the tool)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool_mib=${2:-256}
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] ||
  { echo "speed_report.sh: $build is not a configured build folder (run scripts/install.sh)" >&2; exit 1; }
targets=(rc4_cycles rc4_state_watch rc4_benchmark plugin-pass)
[ -d "$build/win32" ] && targets+=(dll_instruction_count)
cmake --build "$build" --target "${targets[@]}" > /dev/null

# One JSON from several of rc4_cycles': per case and size, the median of the runs' figures.
merge_runs() {
  jq -s '{cpu: .[0].cpu, windows_per_case: .[0].windows_per_case, processes: length, cases: .[0].cases,
          core_cycles_per_tsc_tick: (map(.core_cycles_per_tsc_tick) | add / length),
          results: ([.[].results[]] | group_by([.case, .size]) | map(
            def median(f): map(f) | sort | .[length / 2 | floor];
            {case: .[0].case, size: .[0].size,
             cycles_per_call_median: median(.cycles_per_call_median),
             cycles_per_call_min: (map(.cycles_per_call_min) | min),
             cycles_per_byte_median: median(.cycles_per_byte_median),
             cycles_per_byte_min: (map(.cycles_per_byte_min) | min)}))}' "$@"
}

# The table of the README from a (merged) rc4_cycles JSON.
summary() {
  jq -r '.results as $r | ($r | map(.size) | unique)[] as $size
    | [$r[] | select(.size == $size)] as $row
    | ($row | map({key: .case, value: .}) | from_entries) as $c
    | "\($size)\tdll \($c.dll.cycles_per_call_median | round) (\($c.dll.cycles_per_byte_median * 100 | round / 100)/B)"
      + "\tnative \($c.native.cycles_per_call_median | round) (\($c.native.cycles_per_byte_median * 100 | round / 100)/B)"
      + "\topenssl \($c.openssl.cycles_per_call_median | round) (\($c.openssl.cycles_per_byte_median * 100 | round / 100)/B)"
      + "\topenssl/dll \($c.openssl.cycles_per_call_median / $c.dll.cycles_per_call_median * 100 | round / 100)"
      + "\topenssl/native \($c.openssl.cycles_per_call_median / $c.native.cycles_per_call_median * 100 | round / 100)"' "$1" |
    awk -F'\t' '{ printf "%-9s %-25s %-25s %-27s %-19s %s\n", $1, $2, $3, $4, $5, $6 }'
}

report=$build/bench/speed-report.txt
json=$build/bench/rc4_cycles.json
{
  echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
  echo
  for run in 1 2 3 4 5; do
    [ "$run" = 1 ] || sleep 10
    echo "== rc4_cycles, process $run of 5: core cycles per call and per byte, keyed afresh, beside OpenSSL"
    "$build/bench/rc4_cycles" --json="$build/bench/rc4_cycles.$run.json"
    echo
  done
  merge_runs "$build"/bench/rc4_cycles.[1-5].json > "$json"
  echo "== rc4_cycles, the median of the five processes (cycles per call, cycles per byte, OpenSSL/ours)"
  summary "$json"
  echo
  echo "== each process on its own: OpenSSL/ours (median cycles per call) at 64 KiB and 1 MiB"
  for run in 1 2 3 4 5; do
    jq -r --arg run "$run" '.results as $r
      | def ratio(c; n): ([$r[] | select(.case == "openssl" and .size == n)][0].cycles_per_call_median
                          / [$r[] | select(.case == c and .size == n)][0].cycles_per_call_median * 100 | round / 100);
      "process \($run): native \(ratio("native"; 65536)) and \(ratio("native"; 1048576)), dll \(ratio("dll"; 65536)) and \(ratio("dll"; 1048576))"' \
      "$build/bench/rc4_cycles.$run.json"
  done
  echo
  echo "== rc4_state_watch: a minute, second by second, to catch both of the machine's states"
  "$build/bench/rc4_state_watch" 60
  echo
  echo "== llvm-mca: RC4's loops on an AMD and an Intel model"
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
