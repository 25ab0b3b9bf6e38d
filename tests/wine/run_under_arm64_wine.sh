#!/usr/bin/env bash
# run_under_wine.sh for PLUGIN_WINE_ARCH=arm64: runs an ARM64 Windows program under arm64 Wine in the
# arm64 Debian that scripts/setup-wine-arm64.sh makes, through qemu-user. The program, the DLLs
# beside it (which Windows loads from the program's folder) and every argument that names a file
# are copied into a run folder inside that Debian, each argument file into its own subfolder so
# that two of one name (two Plugin.dll) stay apart; the folder is removed afterwards. Needs root,
# as chroot does: an ordinary user runs it through sudo when sudo asks no password, as it does for
# the user install.sh ran as. Exits 77 (reported as skipped) with the reason when that Wine cannot
# run here.
#   run_under_arm64_wine.sh PREFIX EXPECTED_STATUS PROGRAM [ARG...]   (PREFIX is not used)
#   run_under_arm64_wine.sh --probe
set -uo pipefail
source "$(dirname "$0")/../../scripts/wine-arm64-chroot.sh"

if [ "$(id -u)" != 0 ]; then
  if sudo -n true 2> /dev/null; then
    exec sudo -n env PLUGIN_ARM64_ROOT="$ARM64_ROOT" bash "$0" "$@"
  fi
  echo "SKIPPED: arm64 Wine runs in a chroot, which needs root or sudo without a password"
  exit 77
fi
if ! arm64_wine_ready; then
  echo "SKIPPED: arm64 Wine is not set up in $ARM64_ROOT (scripts/setup-wine-arm64.sh makes it; it needs"
  echo "         debootstrap, qemu-user-static and the Debian mirror)"
  exit 77
fi
[ "${1:-}" = --probe ] && exit 0
expected=$2 program=$3
shift 3

mkdir -p "$ARM64_ROOT$ARM64_WORK"
run=$(mktemp -d "$ARM64_ROOT$ARM64_WORK/run.XXXXXX")
trap 'rm -rf "$run"' EXIT
windows_path() { local p=${1#"$ARM64_ROOT"}; echo "Z:${p//\//\\}"; }
cp "$program" "$run/"
for dll in "$(dirname "$program")"/*.dll; do [ -e "$dll" ] && cp "$dll" "$run/"; done
args=()
n=0
for a in "$@"; do
  if [ -f "$a" ]; then
    n=$((n + 1))
    mkdir "$run/$n"
    cp "$a" "$run/$n/"
    args+=("$(windows_path "$run/$n/$(basename "$a")")")
  else
    args+=("$a")
  fi
done

arm64_in_chroot "$ARM64_WINE_LOADER" "$(windows_path "$run/$(basename "$program")")" "${args[@]}"
status=$?
echo "exit status $status (expected $expected)" >&2
[ "$status" = "$expected" ]
