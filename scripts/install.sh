#!/usr/bin/env bash
# Installs whatever this machine is missing, then builds everything: Plugin.dll (build/x86/,
# build/x64/, build/arm64/), the native library, the tool, the tests and the benchmarks. Safe to
# run again; quick when done.
set -euo pipefail
# A key file named relative to the folder this was run from.
[ -z "${PASS_KEY_FILE:-}" ] || PASS_KEY_FILE=$(realpath -m -- "$PASS_KEY_FILE")
cd "$(dirname "$0")/.."

say() { echo "install: $*" >&2; }
source scripts/apt-packages.sh

# Names that Debian 12 and 13 both offer; where a package carries a version (clang's runtime), its
# unversioned name, which each release points at the one matching its own clang.
packages=(
  cmake ninja-build g++ pkg-config          # the native build
  g++-mingw-w64-i686 binutils-mingw-w64-i686  # Plugin.dll, 32-bit
  g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64  # Plugin.dll, 64-bit
  mingw-w64-common                          # Plugin.dll, ARM64: with clang, lld and llvm below
  libgtest-dev libssl-dev openssl           # tests, benchmarks, the reference RC4
  strace                                    # holds plugin-pass mid-run in one of its tests
  libunicorn-dev python3-pefile             # the emulator and the PE checks
  clang libclang-rt-dev valgrind            # fuzzing, sanitizers, memcheck
  llvm lld zip                              # Plugin.lib, the MSVC-ABI test host, the release zip
  clang-tools                               # clang-cl, for the kit test's MSVC projects
  osslsigncode                              # optional signing, and its test
  fp-compiler fp-utils fpc-source make      # the Pascal test host (builds its own i386-win32 units)
  gnuplot-nox jq                            # the speed report's chart from rc4_cycles' JSON (and llvm-mca)
)
mapfile -t missing < <(missing_packages "${packages[@]}")
if ((${#missing[@]})); then
  echo "install: ${missing[*]}"
  install_packages install "${missing[@]}"
fi

# 32-bit and 64-bit Wine for the Windows host tests, and arm64 Wine in an arm64 Debian for the ARM64
# DLL's; without them those tests report themselves skipped.
bash scripts/setup-wine.sh || echo "install: 32-bit Wine is not available; its tests will be skipped" >&2
bash scripts/setup-wine-arm64.sh || echo "install: arm64 Wine is not available; its tests will be skipped" >&2

# The key: PASS_KEY_FILE (a file holding the 32 hex digits) is passed on by name, PASS_KEY through
# the environment to an initial-cache file that reads it from there, so that the key never shows on
# a command line or in a file. CMake checks either (cmake/PassKey.cmake).
settings=()
if [ -n "${PASS_KEY_FILE:-}" ]; then
  settings+=(-DPASS_KEY_FILE="$PASS_KEY_FILE")
elif [ -n "${PASS_KEY:-}" ]; then
  export PASS_KEY
  initial_cache=$(mktemp)
  trap 'rm -f "$initial_cache"' EXIT
  echo 'set(PASS_KEY "$ENV{PASS_KEY}" CACHE STRING "" FORCE)' > "$initial_cache"
  settings+=(-C "$initial_cache" -U PASS_KEY_FILE)
fi

# PLUGIN_WERROR=ON (as CI sets it) makes every compiler warning an error.
[ -z "${PLUGIN_WERROR:-}" ] || settings+=(-DPLUGIN_WERROR="$PLUGIN_WERROR")

# An existing build folder keeps the generator it was made with; a new one uses Ninja.
[ -f build/CMakeCache.txt ] || settings+=(-G Ninja)
cmake -S . -B build "${settings[@]}"
cmake --build build
if [ -f build/x86/Plugin.keyid ]; then
  echo "install: built build/x86/, build/x64/ and build/arm64/Plugin.dll (key id $(cat build/x86/Plugin.keyid))"
else
  echo "install: built build/ without the Windows side (PLUGIN_WINDOWS is off)"
fi
