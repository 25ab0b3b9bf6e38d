#!/usr/bin/env bash
# plugin-pass.exe under 32-bit Wine gives the same bytes as the native tool, through files and
# through redirected standard streams (where a text-mode stream would mangle CR, LF and 0x1A).
#   tool_under_wine.sh PREFIX PLUGIN_PASS_EXE NATIVE_PLUGIN_PASS
set -uo pipefail
prefix=$1 exe=$2 native=$3
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every byte value, line ends and Ctrl-Z among them, then random bytes across a chunk boundary.
{ for i in $(seq 0 255); do printf "\\$(printf %o "$i")"; done; head -c 300000 /dev/urandom; } > "$work/in"
"$native" -q -o "$work/expected" "$work/in" || exit 1

"$here/run_under_wine.sh" "$prefix" 0 "$exe" -q -o "$work/out" "$work/in"
status=$?
[ $status = 77 ] && exit 77
[ $status = 0 ] || { echo "FAILED: plugin-pass.exe -o"; exit 1; }
cmp "$work/expected" "$work/out" || { echo "FAILED: plugin-pass.exe -o differs from the native tool"; exit 1; }

"$here/run_under_wine.sh" "$prefix" 0 "$exe" -q < "$work/in" > "$work/piped" || { echo "FAILED: plugin-pass.exe on standard streams"; exit 1; }
cmp "$work/expected" "$work/piped" || { echo "FAILED: plugin-pass.exe through standard streams differs"; exit 1; }

"$here/run_under_wine.sh" "$prefix" 0 "$exe" --key-id > "$work/id" || exit 1
[ "$(head -n1 "$work/id" | tr -d '\r')" = "$("$native" --key-id)" ] || { echo "FAILED: key ids differ"; exit 1; }
echo "plugin-pass.exe agrees with the native tool"
