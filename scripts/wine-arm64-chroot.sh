#!/usr/bin/env bash
# Sourced by setup-wine-arm64.sh (which makes the arm64 Debian with Wine) and by
# tests/wine/run_under_wine.sh (which runs programs in it). Running in the chroot needs root.
#   PLUGIN_ARM64_ROOT   the arm64 Debian   (/var/lib/plugin-wine-arm64)

ARM64_ROOT=${PLUGIN_ARM64_ROOT:-/var/lib/plugin-wine-arm64}
ARM64_WINE_LOADER=/usr/lib/wine/wine64
ARM64_WINE_PREFIX=/root/plugin-prefix  # inside the chroot
ARM64_WORK=/plugin-runs                # inside the chroot: each run's files, removed after it

# The qemu-user for arm64 that can serve a chroot: a static one, which needs no libraries of this
# machine (Debian 12 calls it qemu-aarch64-static; Debian 13 builds qemu-aarch64 static too).
arm64_qemu() {
  local q
  for q in /usr/bin/qemu-aarch64-static /usr/bin/qemu-aarch64; do
    [ -x "$q" ] && ! readelf -l "$q" 2>/dev/null | grep -q 'program interpreter' && { echo "$q"; return 0; }
  done
  return 1
}

# arm64_in_chroot COMMAND...: runs COMMAND in the chroot with Wine's settings. Debian 13's Wine is
# built with pointer authentication and branch protection, which qemu's default CPU does not
# offer (wineboot then loops on illegal instructions); Neoverse-N1 serves both releases.
arm64_in_chroot() {
  local chroot
  chroot=$(command -v chroot) || return 1
  mountpoint -q "$ARM64_ROOT/proc" || mount -t proc proc "$ARM64_ROOT/proc"
  env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 QEMU_CPU=neoverse-n1 WINEPREFIX=$ARM64_WINE_PREFIX \
      WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$chroot" "$ARM64_ROOT" "$@"
}

arm64_wine_version() { arm64_in_chroot "$ARM64_WINE_LOADER" --version 2>/dev/null; }

# Whether Wine runs in the chroot with its prefix made. Root only: the chroot needs it.
arm64_wine_ready() {
  [ "$(id -u)" = 0 ] && [ -x "$ARM64_ROOT$ARM64_WINE_LOADER" ] && [ -f "$ARM64_ROOT$ARM64_WINE_PREFIX/system.reg" ] &&
    arm64_wine_version >/dev/null
}

arm64_wine_boot() {
  [ -f "$ARM64_ROOT$ARM64_WINE_PREFIX/system.reg" ] && return 0
  arm64_in_chroot "$ARM64_WINE_LOADER" wineboot --init >/dev/null 2>&1
  arm64_in_chroot /usr/lib/wine/wineserver --wait
  [ -f "$ARM64_ROOT$ARM64_WINE_PREFIX/system.reg" ]
}
