#!/usr/bin/env bash
# Checks that the README's two commands work on a minimal Debian 12: builds one with debootstrap
# (variant minbase, plus git, ca-certificates and sudo) in a folder, clones this project into it at
# the current commit, and as an ordinary user with sudo runs
#     bash scripts/install.sh && bash scripts/test.sh
# It then prints CTest's summary and the time taken. For people before a release, not for CI: it
# downloads a few hundred MiB of packages and takes twenty minutes or more.
#
#   sudo bash scripts/check-fresh-machine.sh [FOLDER]     (default /var/tmp/plugin-fresh-machine)
#
# Packages come from the mirror apt already uses. binfmt_misc is machine-wide, so where 32-bit
# programs run through qemu-user, the handler this machine registered serves the chroot too.
# The folder is kept for inspection afterwards (its log is FOLDER/home/builder/check.log); running
# the script again starts it afresh.
set -euo pipefail
say() { echo "check-fresh-machine: $*" >&2; }

if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || { say "needs root (debootstrap, chroot, mounts): run it as root"; exit 1; }
  exec sudo bash "$0" "$@"
fi
for tool in debootstrap git chroot; do
  command -v "$tool" >/dev/null || { say "needs $tool (apt-get install debootstrap git)"; exit 1; }
done

here=$(cd "$(dirname "$0")/.." && pwd)
root=$(readlink -m "${1:-/var/tmp/plugin-fresh-machine}")
marker=$root/.plugin-fresh-machine
source "$here/scripts/debian-mirror.sh"
mirror=$(debian_mirror)
commit=$(git -C "$here" rev-parse HEAD)
[ -z "$(git -C "$here" status --porcelain)" ] || say "note: uncommitted changes are not part of the check"

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[i]}" 2>/dev/null || umount -l -R "${mounted[i]}" || true; done
  mounted=()
}
trap unmount_all EXIT

if [ -e "$root" ]; then
  [ -e "$marker" ] || { say "$root exists and was not made by this script; choose another folder"; exit 1; }
  say "removing the previous check in $root"
  for m in proc sys dev; do umount -R "$root/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
fi
mkdir -p "$root"
touch "$marker"

started=$(date +%s)
say "debootstrap bookworm (minbase) from $mirror into $root"
debootstrap --variant=minbase --include=git,ca-certificates,sudo bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { say "debootstrap failed; see $root.debootstrap.log"; exit 1; }
touch "$marker"
cp /etc/resolv.conf "$root/etc/resolv.conf"

mount -t proc proc "$root/proc" && mounted+=("$root/proc")
for m in sys dev; do
  # Recursive binds that do not pass their unmounting back to this machine's own /sys and /dev.
  mount --rbind "/$m" "$root/$m" && mount --make-rslave "$root/$m" && mounted+=("$root/$m")
done

chroot "$root" useradd --create-home --shell /bin/bash builder
echo 'builder ALL=(ALL) NOPASSWD: ALL' > "$root/etc/sudoers.d/builder"
chmod 440 "$root/etc/sudoers.d/builder"
say "cloning $here at $commit"
git clone --quiet --no-hardlinks "$here" "$root/home/builder/Plugin"
git -C "$root/home/builder/Plugin" checkout --quiet --detach "$commit"
chroot "$root" chown -R builder:builder /home/builder/Plugin

say "running the README's two commands as an ordinary user with sudo (log: $root/home/builder/check.log)"
status=0
chroot --userspec=builder:builder "$root" env -i HOME=/home/builder USER=builder LOGNAME=builder \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 \
    bash -c 'cd ~/Plugin && bash scripts/install.sh && bash scripts/test.sh' \
    >"$root/home/builder/check.log" 2>&1 || status=$?
elapsed=$(($(date +%s) - started))

grep -E 'tests passed|tests failed|^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT)' "$root/home/builder/check.log" || true
grep -E '\*\*\*Skipped|Disabled' "$root/home/builder/check.log" || true
if [ "$status" = 0 ]; then
  say "passed in $((elapsed / 60)) min $((elapsed % 60)) s on a fresh Debian 12 minbase ($commit)"
else
  say "FAILED (status $status) after $((elapsed / 60)) min $((elapsed % 60)) s; the end of the log:"
  tail -n 30 "$root/home/builder/check.log" >&2
fi
exit "$status"
