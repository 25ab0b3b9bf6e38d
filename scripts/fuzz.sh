#!/usr/bin/env bash
# A longer fuzzing run than the test command's one minute: RC4 against OpenSSL, round trips,
# streams split anywhere, and Pass, under AddressSanitizer and UndefinedBehaviorSanitizer.
#   bash scripts/fuzz.sh [SECONDS]     (default 1800)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/asan/tests/fuzz/rc4_fuzzer ] || cmake --build build
seeds=$PWD/tests/fuzz/corpus
cd build/asan/tests/fuzz  # the workers' logs (fuzz-N.log) and any crash inputs land here
mkdir -p corpus
exec ./rc4_fuzzer -max_total_time="${1:-1800}" -print_final_stats=1 -timeout=10 \
  -jobs="$(nproc)" -workers="$(nproc)" corpus "$seeds"
