#!/usr/bin/env bash
# Installs whatever this machine is missing, then builds everything: Plugin.dll (build/win32/),
# the native library, the tool, the tests and the benchmarks. Safe to run again; quick when done.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  cmake ninja-build g++ pkg-config          # the native build
  g++-mingw-w64-i686 binutils-mingw-w64-i686  # Plugin.dll, 32-bit
  g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64  # Plugin.dll, 64-bit
  libgtest-dev libbenchmark-dev libssl-dev openssl  # tests, benchmarks, the reference RC4
  libunicorn-dev liblief-dev                # the emulator and the PE checks
  clang libclang-rt-14-dev valgrind         # fuzzing, sanitizers, memcheck
  llvm lld zip                              # Plugin.lib, the MSVC-ABI test host, the release zip
  osslsigncode                              # optional signing, and its test
  fp-compiler fp-utils fpc-source make      # the Pascal test host (builds its own i386-win32 units)
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install: ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# 32-bit and 64-bit Wine for the Windows host tests; without them those tests report themselves skipped.
bash scripts/setup-wine.sh || echo "install: 32-bit Wine is not available; its tests will be skipped" >&2

cmake -S . -B build -G Ninja ${PASS_KEY:+-DPASS_KEY="$PASS_KEY"}
cmake --build build
echo "install: built build/win32/Plugin.dll and build/win64/Plugin.dll (key id $(cat build/win32/Plugin.keyid))"
