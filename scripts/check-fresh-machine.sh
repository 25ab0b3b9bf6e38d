#!/usr/bin/env bash
# Checks that the README's two commands work on a minimal Debian 12 and Debian 13: for each release
# builds one with debootstrap (variant minbase, plus git, ca-certificates and sudo) in a folder,
# clones this project into it at the current commit, and as an ordinary user with sudo runs
#     bash scripts/install.sh && bash scripts/test.sh
# It then prints CTest's summary and the time taken. For people before a release, not for CI: it
# downloads a few hundred MiB of packages per release and takes twenty minutes or more for each.
#
#   sudo bash scripts/check-fresh-machine.sh [12|13] [FOLDER]
#
# Without a release it checks 13, then 12. Each release has its own folder, FOLDER-12 and FOLDER-13
# (FOLDER is /var/tmp/plugin-fresh-machine unless given). Packages come from the mirror apt already
# uses. binfmt_misc is machine-wide, so where 32-bit programs run through qemu-user, the handler
# this machine registered serves the chroots too. Each folder is kept for inspection afterwards (its
# log is FOLDER-N/home/builder/check.log); running the script again starts it afresh.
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
releases=()
base=/var/tmp/plugin-fresh-machine
for arg in "$@"; do
  case $arg in
    12 | 13) releases+=("$arg") ;;
    -*) say "usage: check-fresh-machine.sh [12|13] [FOLDER]"; exit 2 ;;
    *) base=$arg ;;
  esac
done
((${#releases[@]})) || releases=(13 12)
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
# unmount_below ROOT: whatever is still mounted inside ROOT, such as the /proc the arm64 Wine chroot
# in it mounts for itself, deepest first.
unmount_below() {
  local m
  # awk, not grep: with nothing mounted there grep fails, and pipefail would end the script.
  findmnt -rn -o TARGET | awk -v root="$1/" 'index($0, root) == 1' | sort -r |
    while read -r m; do umount -l "$m" 2>/dev/null || true; done
}

# check RELEASE: the whole check on a fresh Debian RELEASE; returns the two commands' status.
check() {
  local release=$1 codename root marker started elapsed status=0
  case $release in 12) codename=bookworm ;; 13) codename=trixie ;; esac
  root=$(readlink -m "$base-$release")
  marker=$root/.plugin-fresh-machine
  if [ -e "$root" ]; then
    [ -e "$marker" ] || { say "$root exists and was not made by this script; choose another folder"; return 1; }
    say "removing the previous check in $root"
    unmount_below "$root"
    rm -rf --one-file-system "$root"
  fi
  mkdir -p "$root"
  touch "$marker"

  started=$(date +%s)
  say "debootstrap $codename (minbase) from $mirror into $root"
  debootstrap --variant=minbase --include=git,ca-certificates,sudo "$codename" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { say "debootstrap failed; see $root.debootstrap.log"; return 1; }
  touch "$marker"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The chroot shares this machine's host name; sudo looks it up on every call.
  [ -f "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n' > "$root/etc/hosts"
  grep -qw "$(hostname)" "$root/etc/hosts" || echo "127.0.1.1 $(hostname)" >> "$root/etc/hosts"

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

  say "Debian $release: running the README's two commands as an ordinary user with sudo (log: $root/home/builder/check.log)"
  chroot --userspec=builder:builder "$root" env -i HOME=/home/builder USER=builder LOGNAME=builder \
      PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 \
      bash -c 'cd ~/Plugin && bash scripts/install.sh && bash scripts/test.sh' \
      >"$root/home/builder/check.log" 2>&1 || status=$?
  elapsed=$(($(date +%s) - started))
  unmount_all
  unmount_below "$root"

  grep -E 'tests passed|tests failed|^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT)' "$root/home/builder/check.log" || true
  grep -E '\*\*\*Skipped|Disabled' "$root/home/builder/check.log" || true
  if [ "$status" = 0 ]; then
    say "passed in $((elapsed / 60)) min $((elapsed % 60)) s on a fresh Debian $release minbase ($commit)"
  else
    say "FAILED on Debian $release (status $status) after $((elapsed / 60)) min $((elapsed % 60)) s; the end of the log:"
    tail -n 30 "$root/home/builder/check.log" >&2
  fi
  return "$status"
}

if ((${#releases[@]} == 1)); then
  check "${releases[0]}"
  exit
fi
# Several releases: each in a run of its own, so that every step still stops its check on failure.
failed=()
for release in "${releases[@]}"; do
  bash "$0" "$release" "$base" || failed+=("$release")
done
((${#failed[@]} == 0)) || { say "failed on Debian ${failed[*]}"; exit 1; }
say "passed on Debian ${releases[*]}"
