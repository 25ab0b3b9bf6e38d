#!/usr/bin/env bash
# Sourced by install.sh, setup-wine.sh and setup-wine-arm64.sh: which packages this machine lacks,
# installing them from the package sources apt already has, and running a command as root.

# as_root COMMAND...: runs COMMAND as root, directly or through sudo; with neither, says so (through
# the caller's say) and ends the script.
as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    say "needs root to run: $*"
    say "run this script as root, or install sudo and allow this user to use it"
    exit 1
  fi
}

# missing_packages PACKAGE...: prints those of the packages that are not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || echo "$p"
  done
}

# install_packages WHO PACKAGE...: installs the packages, or, when the release does not offer some
# of them, names those (after WHO, the script's name) and fails without installing any.
install_packages() {
  local who=$1 p unknown=()
  shift
  as_root apt-get update -q
  for p in "$@"; do
    case $(apt-cache policy "$p" 2>/dev/null | awk '/Candidate:/ {print $2}') in
      '' | '(none)') unknown+=("$p") ;;
    esac
  done
  if ((${#unknown[@]})); then
    echo "$who: this system's package sources offer no ${unknown[*]}" >&2
    return 1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}
