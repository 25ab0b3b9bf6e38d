#!/usr/bin/env bash
# Makes 32-bit Wine usable on this machine, and changes nothing where it already is; installs
# 64-bit Wine beside it (which runs natively).
#
# Wine's 32-bit loader is an i386 ELF program. Where the kernel runs 32-bit code natively that is all
# there is to it; where it does not, i386 ELF programs are handed to qemu-user through binfmt_misc.
# Wine needs a qemu-user of 10.x or later (older ones are far too slow for it). Where the release's
# own qemu-user is that new (Debian 13) it is installed from the release; otherwise (Debian 12, whose
# qemu-user is 7.2) a build is taken from the release's backports suite of the mirror that apt
# already uses, unpacked into a private folder and registered from there; the system's apt sources
# are left as they are.
#
# The registration is machine-wide (every program on the machine, in every container sharing its
# kernel, sees it) and lasts until the next reboot; running this script again redoes it.
#
# Every step checks first, and nothing is written while 32-bit Wine already starts. Exits 0 when Wine
# can run a 32-bit program, non-zero with the reason on stderr otherwise, also when a step needs
# root and neither root nor sudo is at hand.
#
# For testing this script's own logic, the places it touches can be moved:
#   PLUGIN_QEMU_DIR     where a backports qemu-user is unpacked  (/opt/plugin-qemu)
#   PLUGIN_SYSTEM_QEMU  the release's own qemu-i386              (/usr/bin/qemu-i386)
#   PLUGIN_BINFMT_DIR   the binfmt_misc folder                   (/proc/sys/fs/binfmt_misc)
#   PLUGIN_WINE_LOADER  Wine's 32-bit loader, used as the probe  (/usr/lib/wine/wine)
set -euo pipefail

QEMU_DIR=${PLUGIN_QEMU_DIR:-/opt/plugin-qemu}
SYSTEM_QEMU=${PLUGIN_SYSTEM_QEMU:-/usr/bin/qemu-i386}
BINFMT=${PLUGIN_BINFMT_DIR:-/proc/sys/fs/binfmt_misc}
WINE_LOADER=${PLUGIN_WINE_LOADER:-/usr/lib/wine/wine}
say() { echo "setup-wine: $*" >&2; }
source "$(dirname "$0")/debian-mirror.sh"
source "$(dirname "$0")/apt-packages.sh"

wine_starts() { "$WINE_LOADER" --version >/dev/null 2>&1; }

ensure_packages() {
  dpkg --print-foreign-architectures | grep -qx i386 || { say "enabling the i386 architecture"; as_root dpkg --add-architecture i386; }
  local missing
  mapfile -t missing < <(missing_packages wine wine32:i386 wine64 xvfb xauth xdotool imagemagick fonts-wqy-microhei)
  if ((${#missing[@]})); then
    say "installing ${missing[*]}"
    install_packages setup-wine "${missing[@]}" >/dev/null
  fi
}

# qemu_new_enough QEMU_I386: whether that qemu-i386 runs and is 10.x or later.
qemu_new_enough() {
  [ -x "$1" ] || return 1
  "$1" --version | head -n1 | grep -Eq 'version (1[0-9]|[2-9][0-9])\.'
}

# The major version of the qemu-user that the release's own suites offer (0 when they offer none).
release_qemu_major() {
  local version
  version=$(apt-cache policy qemu-user 2>/dev/null | awk '/Candidate:/ {print $2}')
  version=${version#*:}
  [[ $version =~ ^[0-9]+ ]] && echo "${BASH_REMATCH[0]}" || echo 0
}

# Sets QEMU_I386 to a qemu-i386 of 10.x or later: the release's own where it is new enough,
# otherwise one from the release's backports suite in QEMU_DIR.
ensure_qemu() {
  if qemu_new_enough "$SYSTEM_QEMU"; then
    QEMU_I386=$SYSTEM_QEMU
    return 0
  fi
  if (($(release_qemu_major) >= 10)); then
    say "installing the release's qemu-user"
    install_packages setup-wine qemu-user >/dev/null
    QEMU_I386=$SYSTEM_QEMU
    qemu_new_enough "$QEMU_I386" || { say "the release's qemu-user is not 10.x or does not run ($QEMU_I386)"; return 1; }
    return 0
  fi
  QEMU_I386=$QEMU_DIR/usr/bin/qemu-i386
  qemu_new_enough "$QEMU_I386" && return 0
  local mirror suite work
  mirror=$(debian_mirror)
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")-backports
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
  echo "deb $mirror $suite main" > "$work/sources.list"
  local opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
              -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
              -o APT::Architecture=amd64 -o APT::Architectures=amd64 -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  say "fetching qemu-user from $suite"
  apt-get "${opts[@]}" update -q >/dev/null
  (cd "$work" && apt-get "${opts[@]}" download "qemu-user/$suite" >/dev/null)
  as_root mkdir -p "$QEMU_DIR"
  as_root dpkg-deb -x "$work"/qemu-user_*.deb "$QEMU_DIR"
  qemu_new_enough "$QEMU_I386" || { say "the qemu-user in $suite is not 10.x or does not run"; return 1; }
}

# Registers qemu-i386 for i386 ELF programs. Reached only when Wine does not start, so an existing
# qemu-i386 entry is one that does not work here (another interpreter, or one that has gone) and is
# replaced. The F flag opens the interpreter now, so it also serves chroots and containers.
ensure_binfmt() {
  [ -e "$BINFMT/register" ] || as_root mount -t binfmt_misc binfmt_misc "$BINFMT"
  local want=$QEMU_I386
  if [ -e "$BINFMT/qemu-i386" ]; then
    say "replacing the machine's qemu-i386 handler ($(grep -m1 '^interpreter' "$BINFMT/qemu-i386" || echo 'no interpreter'))"
    echo -1 | as_root tee "$BINFMT/qemu-i386" >/dev/null
  fi
  say "registering i386 ELF with $want for the whole machine, until the next reboot"
  # i386 ELF: class 32, little endian, e_machine 3 (EM_386), executable or shared object.
  printf '%s' ":qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$want:F" \
    | as_root tee "$BINFMT/register" >/dev/null
}

ensure_packages
if wine_starts; then
  if [ -e "$BINFMT/qemu-i386" ]; then
    say "32-bit programs run through $(grep -m1 '^interpreter' "$BINFMT/qemu-i386" || echo 'a qemu-i386 handler')"
  fi
else
  # Without a working handler the kernel itself cannot run i386 programs: Wine's loader just failed.
  ensure_qemu
  ensure_binfmt
  wine_starts || { say "32-bit Wine still does not start ($WINE_LOADER)"; exit 1; }
fi
say "32-bit Wine is ready ($("$WINE_LOADER" --version))"
