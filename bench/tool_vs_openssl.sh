#!/usr/bin/env bash
# plugin-pass against `openssl enc -rc4` over the same file, in the same run: best of three wall
# times each. OpenSSL gets a random key of the same length (the speed of RC4 does not depend on
# the key), so the built-in key never appears on a command line.
#   bench/tool_vs_openssl.sh [BUILD_DIR] [MiB]
set -euo pipefail
build=${1:-build}
mib=${2:-256}
tool=$build/plugin-pass
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/in"
key=$(openssl rand -hex 16)

best() {  # best of three wall-clock seconds for the command
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    best=$(echo "$end $start $best" | awk '{t = $1 - $2; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$best"
}

ours=$(best "$tool" -q -o "$work/ours" "$work/in")
theirs=$(best openssl enc -rc4 -provider legacy -provider default -K "$key" -nosalt -in "$work/in" -out "$work/theirs")
awk -v o="$ours" -v t="$theirs" -v m="$mib" 'BEGIN {
  printf "%d MiB: plugin-pass %.3f s (%.0f MiB/s), openssl enc -rc4 %.3f s (%.0f MiB/s), plugin-pass/openssl speed %.2f\n",
         m, o, m / o, t, m / t, t / o }'
