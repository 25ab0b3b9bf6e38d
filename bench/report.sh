#!/usr/bin/env bash
# The speed figures of docs/performance.md, measured on this machine, and their chart.
#   bash bench/report.sh [--build DIR] [--processes N] [--watch SECONDS] [--dll64 ROUNDS] [--dll32 ROUNDS]
#                        [--tool MiB] [--mca] [--docs-chart]
#     --processes N    rc4_cycles in N processes, ten seconds apart (default 5; 0 skips it and the chart)
#     --watch SECONDS  the machine's state, second by second (rc4_cycles --watch)
#     --dll64 ROUNDS   the x64 Plugin.dll under 64-bit Wine (pass_cycles.exe) beside OpenSSL, ROUNDS rounds
#     --dll32 ROUNDS   the same for the 32-bit Plugin.dll under 32-bit Wine, where 32-bit code runs natively
#     --tool MiB       plugin-pass against `openssl enc -rc4` over a file of that many MiB
#     --mca            llvm-mca's estimate of RC4's loops: x86 on an AMD and an Intel model, ARM64 on Neoverse
#     --all            all of them: --watch 60 --dll64 5 --dll32 5 --tool 256 --mca
#     --docs-chart     also copy the chart to docs/rc4-cycles.png (otherwise it stays in DIR/bench/)
# Everything printed is also kept in DIR/bench/report.txt; the chart is DIR/bench/rc4-cycles.png.
# With PLUGIN_BENCH_SHORT=1 in the environment every mode runs its same code briefly (two processes
# with no pause, sizes up to 64 KiB, few windows and rounds, two seconds of watch, a 4 MiB file),
# into DIR/bench/short/ and never into docs/: a check that the commands work, whose figures mean
# nothing (bench/cycle_timing.h).
#
# Some machines change speed every few seconds, for every process at once and not for every loop
# alike, so a run of a few seconds can lie in one state: rc4_cycles runs in several processes, each
# one's table is kept, and the JSON and the chart take, per case and size, the median of the
# processes' medians.
set -euo pipefail
build=build processes=5 watch=0 dll64=0 dll32=0 tool=0 mca=0 docs_chart=0
usage() { sed -n '3,14p' "$0" >&2; exit 2; }
while (($#)); do
  case $1 in
    --mca) mca=1 ;;
    --docs-chart) docs_chart=1 ;;
    --all) watch=60 dll64=5 dll32=5 tool=256 mca=1 ;;
    --build | --processes | --watch | --dll64 | --dll32 | --tool)
      [[ ${2:-} =~ ^[^-] ]] || usage
      declare "${1#--}=$2"
      shift ;;
    *) usage ;;
  esac
  shift
done
build=$(readlink -f "$build")
cd "$(dirname "$0")/.."
short=false pause=10 results=$build/bench
if [ -n "${PLUGIN_BENCH_SHORT:-}" ] && [ "$PLUGIN_BENCH_SHORT" != 0 ]; then
  short=true
  ((docs_chart == 0)) || { echo "report.sh: a short run's chart means nothing; --docs-chart refused" >&2; exit 2; }
  pause=0 results=$build/bench/short
  processes=$((processes < 2 ? processes : 2)) watch=$((watch < 2 ? watch : 2))
  dll64=$((dll64 < 1 ? dll64 : 1)) dll32=$((dll32 < 1 ? dll32 : 1)) tool=$((tool < 4 ? tool : 4))
fi
# --mca alone needs no build, only compilers and llvm-mca (so it runs on a machine with another clang).
if ((processes + watch + dll64 + dll32 + tool > 0)); then
  for tool_needed in jq gnuplot; do
    command -v "$tool_needed" > /dev/null ||
      { echo "report.sh: $tool_needed not found (scripts/install.sh installs it)" >&2; exit 1; }
  done
  [ -f "$build/CMakeCache.txt" ] ||
    { echo "report.sh: $build is not a build folder (run scripts/install.sh)" >&2; exit 1; }
  targets=(rc4_cycles)
  ((tool == 0)) || targets+=(plugin-pass)
  cmake --build "$build" --target "${targets[@]}" > /dev/null
fi
cycles=$build/bench/rc4_cycles
out=$results/report
mkdir -p "$out"

# One JSON from several: per case and size, the median of the runs' medians and the best window.
merge() {
  jq -s '{cpu: .[0].cpu, windows_per_case: .[0].windows_per_case, processes: length, cases: .[0].cases,
          output_digests: .[0].output_digests,
          results: ([.[].results[]] | group_by([.case, .size]) | map(
            def median(f): map(f) | sort | .[length / 2 | floor];
            {case: .[0].case, size: .[0].size,
             cycles_per_call_median: median(.cycles_per_call_median),
             cycles_per_call_min: (map(.cycles_per_call_min) | min),
             cycles_per_byte_median: median(.cycles_per_byte_median),
             cycles_per_byte_min: (map(.cycles_per_byte_min) | min)}))}' "$@"
}

# Rows of SIZE and, per case named, its median cycles per call, from one or more (merged) JSON files.
per_call() {
  local names=$1
  shift
  jq -rs --arg names "$names" '[.[].results[]] as $r | ($r | map(.size) | unique)[] as $size
    | [$size] + ($names | split(" ")
                 | map(. as $c | [$r[] | select(.case == $c and .size == $size)][0].cycles_per_call_median))
    | @tsv' "$@"
}

cycles_report() {
  local runs=()
  for run in $(seq 1 "$processes"); do
    [ "$run" = 1 ] || sleep "$pause"
    echo "== rc4_cycles, process $run of $processes"
    "$cycles" --json="$out/rc4_cycles.$run.json"
    runs+=("$out/rc4_cycles.$run.json")
    echo
  done
  merge "${runs[@]}" > "$out/rc4_cycles.json"
  echo "== rc4_cycles, the median of the $processes processes: cycles per call (per byte), and speed ratios"
  printf "%9s %18s %18s %18s %18s %12s %12s %14s\n" \
    size dll native openssl_fresh openssl openssl/dll openssl/nat fresh/native
  per_call "dll native openssl_fresh_block openssl" "$out/rc4_cycles.json" | awk -F'\t' '
    function cell(c) { return sprintf("%.0f (%.2f)", c, c / $1) }
    { printf "%9d %18s %18s %18s %18s %12.2f %12.2f %14.2f\n", $1, cell($2), cell($3), cell($4), cell($5),
             $5 / $2, $5 / $3, $4 / $3 }'
  echo
  echo "== each process on its own: OpenSSL's cycles / ours at 64 KiB and 1 MiB"
  for run in $(seq 1 "$processes"); do
    per_call "openssl native dll" "$out/rc4_cycles.$run.json" | awk -F'\t' -v run="process $run:" '
      $1 == 65536 || $1 == 1048576 { line = line sprintf("  %d B: native %.2f, dll %.2f", $1, $2 / $3, $2 / $4) }
      END { print run line }'
  done
}

chart() {  # the chart from the merged JSON: cycles per byte against call size, both on log scales
  local json=$1 png=$2 cases=(dll dll_any_key native openssl_fresh_block openssl dll_loops floor) plots=() k
  local titles=("DLL, built-in key (keystream prefix, then rc4\\\\_x86.S)" "DLL (rc4\\\\_x86.S), any other key"
                "native, built-in key (prefix, then rc4\\\\_x64.S)" "OpenSSL, into a fresh malloc block"
                "OpenSSL, into a buffer made once" "DLL's loop alone (rc4\\\\_x86.S), built-in key"
                "floor: a plain XOR with a keystream made beforehand")
  for k in "${!cases[@]}"; do
    jq -r --arg c "${cases[k]}" '.results[] | select(.case == $c) | "\(.size) \(.cycles_per_byte_median)"' "$json" \
      > "$out/${cases[k]}.dat"
    plots+=("'$out/${cases[k]}.dat' using 1:2 with linespoints linestyle $((k + 1)) title \"${titles[k]}\"")
  done
  local statistic
  statistic="median over $(jq .processes "$json") processes of each one's median"
  statistic+=" of $(jq .windows_per_case "$json") windows"
  gnuplot <<GNUPLOT
set terminal pngcairo size 900,560 font "sans,10"
set output "$png"
set title "RC4 per call, keyed afresh: core cycles per byte ($statistic)\n$(jq -r .cpu "$json")"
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
set style line 4 linecolor rgb "#555555" linewidth 1 dashtype 2 pointtype 8
set style line 5 linecolor rgb "#555555" linewidth 2 pointtype 9
set style line 6 linecolor rgb "#c0392b" linewidth 1 dashtype 3 pointtype 1
set style line 7 linecolor rgb "#27ae60" linewidth 1 dashtype 2 pointtype 2
plot $(IFS=,; echo "${plots[*]}")
GNUPLOT
  echo "report.sh: chart in $png"
}

# Why 32-bit x86 programs do not run natively here, or nothing when they do: the kernel must run
# them, and no binfmt_misc handler may hand them to an emulator (scripts/setup-wine.sh registers
# qemu-user where the kernel cannot run them), since cycles counted under an emulator are its own.
native32_obstacle() {
  local entry probe
  for entry in /proc/sys/fs/binfmt_misc/*; do
    # An ELF magic for 32-bit little-endian x86: class 1, data 1, and machine 3 at bytes 18-19.
    [[ $(basename "$entry") =~ ^(register|status)$ ]] && continue
    grep -qx enabled "$entry" 2> /dev/null && grep -Eq '^magic 7f454c460101.{24}0300' "$entry" &&
      { echo "binfmt_misc's $(basename "$entry") hands 32-bit x86 programs to $(awk '/^interpreter/ { print $2 }' "$entry")"; return; }
  done
  probe=$out/native32-probe
  printf '.globl _start\n_start: movl $1, %%eax\nmovl $42, %%ebx\nint $0x80\n' |
    as --32 -o "$probe.o" - && ld -m elf_i386 -static -o "$probe" "$probe.o" ||
    { echo "no 32-bit x86 assembler and linker to build a probe program"; return; }
  local status=0
  "$probe" 2> /dev/null || status=$?
  ((status == 42)) || echo "this kernel does not run a static 32-bit x86 program (exit status $status)"
}

# The DLL of one width (32 or 64) under Wine of that width and OpenSSL natively, round after round,
# both timed by cycle_timing.h. OpenSSL is not built for Windows here, so "OpenSSL as a host would use
# it" adds two measurements: OpenSSL's RC4 natively, and the process heap under Wine giving and taking
# back a fresh block.
dll_report() {
  local width=$1 rounds=$2 folder loader round obstacle
  if ((width == 32)); then
    folder=$build/x86 loader=/usr/lib/wine/wine
    obstacle=$(native32_obstacle)
    if [ -n "$obstacle" ]; then
      echo "== the 32-bit Plugin.dll: SKIPPED, 32-bit code does not run natively here: $obstacle"
      return 0
    fi
  else
    folder=$build/x64 loader=/usr/lib/wine/wine64
  fi
  local exe=$folder/pass_cycles.exe dll=$folder/Plugin.dll json=$out/dll$width
  for f in "$exe" "$dll" "$loader"; do
    [ -e "$f" ] ||
      { echo "report.sh: missing $f (scripts/install.sh builds it and sets Wine up)" >&2; return 1; }
  done
  windows_path() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
  rm -rf "$json"
  mkdir -p "$json"
  for round in $(seq 1 "$rounds"); do
    : > "$json/pass.$round.json"
    WINEPREFIX=$build/bench/wine$width-prefix WINEARCH=win$width WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      "$loader" "$exe" "$(windows_path "$dll")" "$(windows_path "$json/pass.$round.json")" \
      > "$json/pass.$round.txt" 2>&1 || { cat "$json/pass.$round.txt" >&2; return 1; }
    "$cycles" --cases=openssl --json="$json/openssl.$round.json" > /dev/null
    [ -s "$json/pass.$round.json" ] || { echo "report.sh: pass_cycles.exe wrote no figures" >&2; return 1; }
    echo "round $round of $rounds done" >&2
  done
  merge "$json"/pass.[0-9]*.json > "$json/pass.json"
  merge "$json"/openssl.[0-9]*.json > "$json/openssl.json"
  jq -e -s '.[0].output_digests == .[1].output_digests' "$json/pass.json" "$json/openssl.json" > /dev/null ||
    { echo "report.sh: the $width-bit DLL's output differs from OpenSSL's (digests in $json)" >&2; return 1; }
  echo "== the $width-bit Plugin.dll under $width-bit Wine beside OpenSSL; median of $rounds rounds, core cycles"
  echo "   (core cycles per TSC tick: $(jq -r '.core_cycles_per_tsc_tick' "$json/pass.1.json") in pass_cycles.exe," \
       "$(jq -r '.core_cycles_per_tsc_tick' "$json/openssl.1.json") in rc4_cycles; outputs checked: Pass's digests"
  echo "   equal OpenSSL's under the built-in key at every size)"
  printf "%9s | %13s %6s | %6s | %6s %14s | %8s %9s %9s\n" size "Pass c/call" c/B "warm" OpenSSL "+ host block" \
    "O/Pass" "O+b/Pass" "O/warm"
  per_call "pass pass_warm host_block openssl" "$json/pass.json" "$json/openssl.json" | awk -F'\t' '
    { s = $1; pass = $2; warm = $3; block = $4; o = $5
      printf "%9d | %13.0f %6.2f | %6.2f | %6.2f %14.2f | %8.2f %9.2f %9.2f\n", s, pass, pass / s, warm / s, o / s,
             (o + block) / s, o / pass, (o + block) / pass, o / warm }'
  echo "(c/B: cycles per byte. warm: Pass with its heap calls on blocks already used, its own work."
  echo " + host block: OpenSSL's RC4 plus the process heap giving a fresh block, faulting its pages in"
  echo " and taking it back, as a host doing the same job with OpenSSL pays. O/x: OpenSSL's cycles / x.)"
}

tool_report() {  # best of three wall times each, over the same file
  local work key ours theirs
  work=$(mktemp -d)
  head -c "$((tool * 1024 * 1024))" /dev/urandom > "$work/in"
  # RC4's speed does not depend on the key, and the built-in one must stay off command lines.
  key=$(openssl rand -hex 16)
  best() {
    local best="" start end
    for _ in 1 2 3; do
      start=$(date +%s.%N)
      "$@" > /dev/null
      end=$(date +%s.%N)
      best=$(echo "$end $start $best" | awk '{ t = $1 - $2; print ($3 == "" || t < $3) ? t : $3 }')
    done
    echo "$best"
  }
  ours=$(best "$build/plugin-pass" -q -o "$work/ours" "$work/in")
  theirs=$(best openssl enc -rc4 -provider legacy -provider default -K "$key" -nosalt \
    -in "$work/in" -out "$work/theirs")
  rm -rf "$work"
  echo "== plugin-pass against openssl enc -rc4, best of three wall times"
  awk -v o="$ours" -v t="$theirs" -v m="$tool" 'BEGIN {
    printf "%d MiB: plugin-pass %.3f s (%.0f MiB/s), openssl enc -rc4 %.3f s (%.0f MiB/s), ", m, o, m / o, t, m / t
    printf "plugin-pass/openssl speed %.2f\n", t / o }'
}

# llvm-mca's static estimate of RC4's long-run loops, so that a loop that stalls on some cores shows
# on any machine. The x86 loops on an AMD and an Intel model: the instructions between the loop's
# label and its end label, jumps dropped (llvm-mca repeats the block itself; the rare exits count as
# not taken). The ARM64 DLL's C++ loop on three Arm server cores (no ARM64 core is here to time)
# beside RC4's loop as commonly written in C (bench/reference_rc4_loop.c), both compiled as the
# ARM64 DLL is: the longest loop of each function, from its header label to its back branch, branches
# dropped. LLVM_MCA names the llvm-mca command to model with (default: llvm-mca); the Neoverse cores
# have models of their own from LLVM 17 on, so that figures for code from an older clang take a
# newer llvm-mca, such as LLVM_MCA="chroot /path/to/debian13 llvm-mca" (it reads the block on stdin).
mca_report() {
  local work mca version
  work=$(mktemp -d)
  read -ra mca <<< "${LLVM_MCA:-llvm-mca}"
  version=$("${mca[@]}" --version | awk '/LLVM version/ { print $NF }')
  cycles_per_byte() {  # triple cpu bytes, the block on stdin
    "${mca[@]}" -mtriple="$1" -mcpu="$2" -iterations=1000 |
      awk -v bytes="$3" '/^Iterations:/ { n = $2 } /^Total Cycles:/ { c = $3 } END { printf "%.4f", c / n / bytes }'
  }
  estimate() {
    local prefix=$1 source=$2 first=$3 end=$4 triple=$5 bytes=$6 name cpu
    name=$(basename "$source")
    command -v "$prefix-gcc" > /dev/null || { echo "$name: SKIPPED, no $prefix-gcc to assemble it"; return 0; }
    "$prefix-gcc" -c "$source" -o "$work/$name.o"
    "$prefix-objdump" -d --no-show-raw-insn "$work/$name.o" |
      awk -v first="<$first>:" -v end="<$end>:" '$2 == first { on = 1; next } $2 == end { on = 0 }
           on && /^ *[0-9a-f]+:/ { sub(/^ *[0-9a-f]+:[ \t]*/, ""); if ($1 !~ /^j/) print }' > "$work/$name.s"
    [ -s "$work/$name.s" ] || { echo "report.sh: $first was not found in $source" >&2; return 1; }
    echo "$name, $first ($(wc -l < "$work/$name.s") instructions, $bytes bytes):"
    for cpu in znver3 skylake; do
      printf "  %-8s %.2f cycles/byte\n" "$cpu" "$(cycles_per_byte "$triple" "$cpu" "$bytes" < "$work/$name.s")"
    done
  }
  echo "== llvm-mca $version: RC4's long-run loops"
  # The bytes one pass through each loop enciphers: three groups of sixteen, and one.
  estimate i686-w64-mingw32 src/cipher/rc4_x86.S Rc4GroupLoop Rc4GroupLoopEnd i686-unknown-unknown 48
  estimate x86_64-w64-mingw32 src/cipher/rc4_x64.S Rc4GroupLoopWide Rc4GroupLoopWideEnd x86_64-unknown-unknown 16
  echo
  arm64_estimate
  rm -rf "$work"
}

# The ARM64 half of mca_report (its work folder, mca and cycles_per_byte): CombineEights over 32-bit
# entries from rc4_portable.cpp, the loop the ARM64 DLL runs on long calls, beside the reference loop.
arm64_estimate() {
  local cpus=(neoverse-n1 neoverse-v1 neoverse-n2) triple=aarch64-w64-mingw32 clang gcc_include flags
  echo "== llvm-mca $version, ARM64: the DLL's loop beside RC4's loop as commonly written in C"
  if ((${version%%.*} < 17)); then
    echo "SKIPPED: llvm-mca $version gives the Neoverse cores the Cortex-A57's model (their own came with"
    echo "LLVM 17): set LLVM_MCA to a newer llvm-mca"
    return 0
  fi
  # The ARM64 DLL's compiler, headers and code-generation flags (cmake/aarch64-w64-mingw32.cmake and
  # PLUGIN_DLL_COMPILE_OPTIONS in cmake/Windows.cmake).
  clang=$(command -v clang++) || { echo "SKIPPED: no clang++ here"; return 0; }
  flags=(--target="$triple" -O2 -fno-stack-protector -ffunction-sections -fdata-sections
         -nostdlibinc -isystem /usr/share/mingw-w64/include)
  gcc_include=$(x86_64-w64-mingw32-g++ -print-file-name=include 2> /dev/null) ||
    { echo "SKIPPED: no x86_64-w64-mingw32-g++, whose C++ headers the ARM64 DLL is built with"; return 0; }
  if ! "$clang" -x c++ -std=c++17 "${flags[@]}" -nostdinc++ -isystem "$gcc_include/c++" \
       -isystem "$gcc_include/c++/x86_64-w64-mingw32" -fno-exceptions -fno-rtti -Isrc -Iinclude \
       -S src/cipher/rc4_portable.cpp -o "$work/ours.s" 2> "$work/ours.err" ||
     ! "$clang" -x c "${flags[@]}" -S bench/reference_rc4_loop.c -o "$work/reference.s" 2>> "$work/ours.err"; then
    echo "SKIPPED: $("$clang" --version | head -n1) cannot build for $triple here: $(grep -m1 error "$work/ours.err")"
    return 0
  fi
  echo "(compiled by $("$clang" --version | head -n1), $triple, the DLL's flags; cycles per byte)"
  # The instructions of the longest loop in function fn: from a label that clang's comment calls a
  # loop header to the last branch back to it.
  loop_of() {
    awk -v fn="$1" '
      function is_branch(op) { return op ~ /^(b|b\..*|cbn?z|tbn?z)$/ }
      $0 ~ "^" fn ":" { on = 1; next }
      on && /^[A-Za-z_][A-Za-z0-9_$]*:/ { on = 0 }
      !on { next }
      /^\.L[A-Za-z0-9_]+:.*Loop Header/ { sub(/:.*/, ""); header[$0] = n; next }
      /^[ \t]*([.\/]|$)/ { next }
      { sub(/^[ \t]+/, ""); sub(/[ \t]*\/\/.*/, ""); text[++n] = $0
        if (is_branch($1) && ($NF in header) && n - header[$NF] > to - from) { from = header[$NF] + 1; to = n } }
      END { for (k = from; k <= to; ++k) { split(text[k], op); if (!is_branch(op[1])) print text[k] } }' "$2"
  }
  loop_of _Z13CombineEightsIjEvPT_RjS2_PKhPhy "$work/ours.s" > "$work/ours.block"
  loop_of ReferenceRc4Combine "$work/reference.s" > "$work/reference.block"
  for block in ours reference; do
    [ -s "$work/$block.block" ] || { echo "report.sh: no loop found in the ARM64 $block code" >&2; return 1; }
  done
  local ours=() reference=() cpu
  for cpu in "${cpus[@]}"; do
    ours+=("$(cycles_per_byte aarch64 "$cpu" 8 < "$work/ours.block")")
    reference+=("$(cycles_per_byte aarch64 "$cpu" 8 < "$work/reference.block")")
  done
  printf "%-52s %12s %12s %12s\n" "loop (instructions, bytes a pass)" "${cpus[@]}"
  printf "%-52s %12.2f %12.2f %12.2f\n" \
    "rc4_portable.cpp, CombineEights<uint32_t> ($(wc -l < "$work/ours.block"), 8)" "${ours[@]}" \
    "reference_rc4_loop.c ($(wc -l < "$work/reference.block"), 8)" "${reference[@]}"
  printf "%-52s" "speed ratio, reference / ours"
  for cpu in "${!cpus[@]}"; do
    printf " %11.2fx" "$(awk -v r="${reference[cpu]}" -v o="${ours[cpu]}" 'BEGIN { print r / o }')"
  done
  echo
}

{
  echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
       "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)$($short && echo ", a SHORT run: no figure means anything")"
  echo
  ((processes == 0)) || { cycles_report; echo; }
  ((watch == 0)) || { echo "== the machine's state, second by second"; "$cycles" --watch="$watch"; echo; }
  ((dll64 == 0)) || { dll_report 64 "$dll64"; echo; }
  ((dll32 == 0)) || { dll_report 32 "$dll32"; echo; }
  ((tool == 0)) || { tool_report; echo; }
  ((mca == 0)) || { mca_report; echo; }
  echo "== load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
} 2>&1 | tee "$out.txt"
if ((processes > 0)); then
  chart "$out/rc4_cycles.json" "$results/rc4-cycles.png"
  ((docs_chart == 0)) || { cp "$results/rc4-cycles.png" docs/rc4-cycles.png; echo "report.sh: copied to docs/rc4-cycles.png"; }
fi
echo "report.sh: figures in $out.txt, JSON in $out/"
