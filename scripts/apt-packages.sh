#!/usr/bin/env bash
# Sourced by install.sh and setup-wine.sh: which packages this machine lacks, and installing them
# from the package sources apt already has. Both functions run apt through the caller's as_root.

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
