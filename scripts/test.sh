#!/usr/bin/env bash
# Runs the tests through CTest.
#   bash scripts/test.sh           every test: native unit and tool tests, the same under
#                                  AddressSanitizer, UndefinedBehaviorSanitizer, ThreadSanitizer and
#                                  valgrind, a minute of fuzzing, the real DLL in the CPU emulator, its
#                                  PE facts and reproducible build, the kit, and the Windows hosts
#                                  under 32-bit, 64-bit and arm64 Wine
#   bash scripts/test.sh --quick   the native unit and tool tests only (label "quick"), building only
#                                  what they need: for while you work
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
  --quick) quick=true ;;
  "") ;;
  *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

# An existing build folder keeps its generator (and its key); a new one is configured with Ninja.
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja
if $quick; then
  targets=(unit_tests tool_tests plugin-pass)
  for optional in rc4_portable_tests rc4_x86_native_test; do
    cmake --build build --target help | grep -qw "$optional" && targets+=("$optional")
  done
  cmake --build build --target "${targets[@]}"
  ctest --test-dir build --output-on-failure -j "$(nproc)" -L quick
else
  cmake --build build
  ctest --test-dir build --output-on-failure -j "$(nproc)"
fi
