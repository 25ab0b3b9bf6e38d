#!/usr/bin/env bash
# Makes 32-bit Wine usable on this machine, and installs 64-bit Wine beside it (which runs natively).
#
# Wine's 32-bit loader is an i386 ELF program. Where the kernel runs 32-bit code natively that is all
# there is to it; where it does not, i386 ELF programs are handed to qemu-user through binfmt_misc.
# Bookworm's own qemu-user (7.2) is far too slow for Wine, so a 10.x build is taken from the
# bookworm-backports suite of the mirror that apt already uses, unpacked into a private folder and
# registered from there; the system's apt sources are left as they are.
#
# Idempotent: every step checks first. Exit 0 when Wine can run a 32-bit program, non-zero with the
# reason on stderr otherwise.
set -euo pipefail

QEMU_DIR=${PLUGIN_QEMU_DIR:-/opt/plugin-qemu}
BINFMT=/proc/sys/fs/binfmt_misc
say() { echo "setup-wine: $*" >&2; }
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

kernel_runs_i386() {
  # Wine's own 32-bit loader is the probe: on a kernel without ia32 support and with no binfmt
  # handler for i386 ELF, its exec fails at once with "Exec format error".
  [ "${PLUGIN_WINE_USE_QEMU:-0}" = 1 ] && return 1
  if [ -e "$BINFMT/qemu-i386" ]; then
    # A handler is registered, so a successful run would prove nothing about the kernel.
    echo 0 | as_root tee "$BINFMT/qemu-i386" >/dev/null
    local rc=0
    /usr/lib/wine/wine --version >/dev/null 2>&1 || rc=1
    echo 1 | as_root tee "$BINFMT/qemu-i386" >/dev/null
    return $rc
  fi
  /usr/lib/wine/wine --version >/dev/null 2>&1
}

ensure_packages() {
  local missing=()
  dpkg --print-foreign-architectures | grep -qx i386 || { say "enabling the i386 architecture"; as_root dpkg --add-architecture i386; }
  for p in wine wine32:i386 wine64 xvfb xauth xdotool imagemagick fonts-wqy-microhei; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    say "installing ${missing[*]}"
    as_root apt-get update -q >/dev/null
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The mirror apt is configured with, from its deb822 or one-line sources.
debian_mirror() {
  local m
  m=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v security | head -n1 || true)
  [ -n "$m" ] || m=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2}' | grep -v security | head -n1 || true)
  [ -n "$m" ] || { say "cannot find a Debian mirror in apt's sources"; return 1; }
  echo "${m%/}"
}

qemu_version_ok() {
  [ -x "$QEMU_DIR/usr/bin/qemu-i386" ] || return 1
  "$QEMU_DIR/usr/bin/qemu-i386" --version | head -n1 | grep -Eq 'version (1[0-9]|[2-9][0-9])\.'
}

ensure_qemu() {
  qemu_version_ok && return 0
  local mirror work
  mirror=$(debian_mirror)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
  echo "deb $mirror bookworm-backports main" > "$work/sources.list"
  local opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
              -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
              -o APT::Architecture=amd64 -o APT::Architectures=amd64 -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  say "fetching qemu-user from bookworm-backports"
  apt-get "${opts[@]}" update -q >/dev/null
  (cd "$work" && apt-get "${opts[@]}" download qemu-user/bookworm-backports >/dev/null)
  as_root mkdir -p "$QEMU_DIR"
  as_root dpkg-deb -x "$work"/qemu-user_*.deb "$QEMU_DIR"
  qemu_version_ok || { say "the qemu-user in bookworm-backports is not 10.x or does not run"; return 1; }
}

ensure_binfmt() {
  [ -e "$BINFMT/register" ] || as_root mount -t binfmt_misc binfmt_misc "$BINFMT"
  local want="$QEMU_DIR/usr/bin/qemu-i386"
  if [ -e "$BINFMT/qemu-i386" ]; then
    grep -q "interpreter $want" "$BINFMT/qemu-i386" && grep -q '^flags:.*F' "$BINFMT/qemu-i386" && return 0
    echo -1 | as_root tee "$BINFMT/qemu-i386" >/dev/null
  fi
  say "registering i386 ELF with $want"
  # i386 ELF: class 32, little endian, e_machine 3 (EM_386), executable or shared object.
  printf '%s' ":qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$want:F" \
    | as_root tee "$BINFMT/register" >/dev/null
}

ensure_packages
if ! kernel_runs_i386; then
  ensure_qemu
  ensure_binfmt
fi
/usr/lib/wine/wine --version >/dev/null 2>&1 || { say "32-bit Wine still does not start"; exit 1; }
say "32-bit Wine is ready ($(/usr/lib/wine/wine --version))"
