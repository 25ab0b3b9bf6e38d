#!/usr/bin/env bash
# Runs every test in one CTest run: native unit and tool tests, the same under AddressSanitizer,
# UndefinedBehaviorSanitizer, ThreadSanitizer and valgrind, a minute of fuzzing, the real DLL in the
# CPU emulator, its PE facts and reproducible build, and the Windows host tests under 32-bit and
# 64-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# An existing build folder keeps its generator (and its key); a new one is configured with Ninja.
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
