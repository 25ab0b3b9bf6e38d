#!/usr/bin/env bash
# Prints the Debian mirror apt is configured with (from its deb822 or one-line sources), so that the
# scripts fetch from wherever this machine already does and the project names no mirror itself.
# Sourced for its debian_mirror function, or run on its own.
debian_mirror() {
  local m
  m=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v security | head -n1 || true)
  [ -n "$m" ] || m=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2}' | grep -v security | head -n1 || true)
  [ -n "$m" ] || { echo "cannot find a Debian mirror in apt's sources" >&2; return 1; }
  echo "${m%/}"
}
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  debian_mirror
fi
