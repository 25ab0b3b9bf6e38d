#!/usr/bin/env bash
# Makes an arm64 Debian with Wine in it, in which the ARM64 Plugin.dll and its test hosts run under a
# real Windows loader: debootstrap (variant minbase) of this machine's own release for arm64, Wine
# installed inside, a Wine prefix made once. Its programs run through qemu-user, registered with
# binfmt_misc for arm64 ELF programs, with the F flag, so that the kernel finds the interpreter from
# inside the chroot too. The chroot lies outside any source tree and serves every build folder; it
# takes several hundred MB and a few minutes to make; its log is kept beside it (ROOT.log). While in
# use its /proc is mounted: unmount that before removing it.
#
# Every step checks first; once Wine runs in the chroot, running this again changes nothing. Exits 0
# when it is ready, non-zero with the reason on stderr otherwise, also when it needs root and has
# neither root nor sudo. tests/wine/run_under_wine.sh (PLUGIN_WINE_ARCH=arm64) runs programs in it.
#
#   PLUGIN_ARM64_ROOT   where the arm64 Debian goes   (/var/lib/plugin-wine-arm64)
set -euo pipefail

ROOT=${PLUGIN_ARM64_ROOT:-/var/lib/plugin-wine-arm64}
BINFMT=/proc/sys/fs/binfmt_misc
here=$(cd "$(dirname "$0")" && pwd)
say() { echo "setup-wine-arm64: $*" >&2; }
source "$here/debian-mirror.sh"
source "$here/apt-packages.sh"
source "$here/wine-arm64-chroot.sh"  # for ARM64_WINE_LOADER

# in_chroot_as_root FUNCTION: one of wine-arm64-chroot.sh's functions, as root.
in_chroot_as_root() { as_root env PLUGIN_ARM64_ROOT="$ROOT" bash -c "source '$here/wine-arm64-chroot.sh' && $1"; }

if in_chroot_as_root arm64_wine_ready; then
  say "arm64 Wine is ready in $ROOT ($(in_chroot_as_root arm64_wine_version))"
  exit 0
fi

mapfile -t missing < <(missing_packages debootstrap qemu-user-static)
if ((${#missing[@]})); then
  say "installing ${missing[*]}"
  install_packages setup-wine-arm64 "${missing[@]}" >/dev/null
fi
qemu=$(arm64_qemu) || { say "no qemu-aarch64 found after installing qemu-user-static"; exit 1; }

# arm64 ELF programs: class 64, little endian, e_machine 183 (EM_AARCH64), executable or shared
# object. An existing handler is kept if it runs arm64 programs at all; the chroot check below
# proves it.
[ -e "$BINFMT/register" ] || as_root mount -t binfmt_misc binfmt_misc "$BINFMT"
if [ ! -e "$BINFMT/qemu-aarch64" ]; then
  say "registering arm64 ELF with $qemu for the whole machine, until the next reboot"
  printf '%s' ":qemu-aarch64:M::\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\xb7\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$qemu:F" |
    as_root tee "$BINFMT/register" >/dev/null
fi

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
marker=$ROOT/.plugin-wine-arm64
log=$ROOT.log  # beside the chroot, where only root writes
if [ ! -x "$ROOT/usr/bin/apt-get" ] || [ ! -e "$marker" ]; then
  if [ -e "$ROOT" ] && [ ! -e "$marker" ] && [ -n "$(ls -A "$ROOT" 2>/dev/null)" ]; then
    say "$ROOT exists and was not made by this script; set PLUGIN_ARM64_ROOT to another folder"
    exit 1
  fi
  mirror=$(debian_mirror)
  say "debootstrap $codename for arm64 (minbase) from $mirror into $ROOT"
  as_root mkdir -p "$ROOT"
  as_root touch "$marker"
  as_root debootstrap --arch=arm64 --variant=minbase "$codename" "$ROOT" "$mirror" 2>&1 | as_root tee "$log" >/dev/null ||
    { say "debootstrap failed; see $log"; exit 1; }
  as_root touch "$marker"
fi
if [ ! -x "$ROOT$ARM64_WINE_LOADER" ]; then
  say "installing Wine in the chroot"
  as_root cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
  as_root chroot "$ROOT" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends wine64 2>&1 |
    as_root tee -a "$log" >/dev/null || { say "installing Wine in the chroot failed; see $log"; exit 1; }
  as_root chroot "$ROOT" apt-get clean
fi
say "making the Wine prefix"
in_chroot_as_root arm64_wine_boot || { say "wineboot failed in the chroot"; exit 1; }
in_chroot_as_root arm64_wine_ready || { say "arm64 Wine still does not run in $ROOT"; exit 1; }
say "arm64 Wine is ready in $ROOT ($(in_chroot_as_root arm64_wine_version)), $(du -sh --one-file-system "$ROOT" | cut -f1)"
