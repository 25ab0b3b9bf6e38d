#!/usr/bin/env bash
# The ARM64 Plugin.dll under arm64 Wine (tests/wine/run_under_arm64_wine.sh): arm64_host.exe runs
# its own checks beside the test-key DLL and prints Pass's results over the shared path lengths,
# which arm64_pass_check then compares with OpenSSL's RC4. Exits 77 (skipped) with the reason when
# arm64 Wine cannot run here.
#   arm64_host_test.sh ARM64_PASS_CHECK ARM64_HOST_EXE
set -uo pipefail
check=$1 host=$2
run=$(dirname "$0")/run_under_wine.sh
export PLUGIN_WINE_ARCH=arm64
"$run" --probe || exit 77

output=$("$run" - 0 "$host" $("$check" lengths))
status=$?
grep -v '^pass ' <<< "$output"
[ "$status" = 0 ] && [[ $output == *$'\n'[1-9]*" passed, 0 failed"* ]] ||
  { echo "FAILED: the ARM64 host's own checks (status $status)"; exit 1; }
"$check" verify <<< "$output"
