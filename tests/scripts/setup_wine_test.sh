#!/usr/bin/env bash
# Runs scripts/setup-wine.sh against a fake machine: a binfmt_misc folder of plain files, a fake
# qemu-user folder, a place for the release's qemu-i386, a Wine loader that starts only once an i386
# handler is registered, and stand-ins for id, dpkg, dpkg-query, apt-cache and apt-get that answer
# as a Debian 12 or 13 would and log what they are asked to do. Nothing of the real machine is
# touched. Checks that the script
#   - writes nothing and installs nothing when 32-bit Wine already starts;
#   - stops with a clear message and a non-zero status when it needs root and has neither root nor
#     sudo, having changed nothing;
#   - as root, replaces a handler that does not work and registers qemu with the F flag: the
#     backports one where the release's qemu-user is older than 10 (Debian 12), the release's own
#     where it is 10 or later (Debian 13);
#   - names the packages the release does not offer and installs none of them.
#   setup_wine_test.sh SOURCE_DIR
set -euo pipefail
script=$1/scripts/setup-wine.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Only these commands are on PATH, so the real sudo (if any) cannot be reached.
bin=$work/bin
mkdir -p "$bin"
for tool in bash cat grep awk head rm mkdir mktemp dirname env chmod; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
# The script writes as root only through tee. This one refuses anything outside the fake machine,
# so that even a version of the script that ignored the overrides could not reach the real
# binfmt_misc handler, which every program on this machine shares.
cat > "$bin/tee" <<SH
#!/bin/bash
for target in "\$@"; do
  case \$target in
    -*|$work/*) ;;
    *) echo "tee: refusing to write outside the fake machine: \$target" >&2; exit 1 ;;
  esac
done
exec $(command -v tee) "\$@"
SH
cat > "$bin/id" <<'SH'
#!/bin/bash
echo "${FAKE_UID:-1000}"
SH
cat > "$bin/dpkg" <<'SH'
#!/bin/bash
[ "$1" = --print-foreign-architectures ] && { echo i386; exit 0; }
echo "dpkg $*" >> "$FAKE_LOG"
SH
# Every package is installed, unless FAKE_NOTHING_INSTALLED says none is.
cat > "$bin/dpkg-query" <<'SH'
#!/bin/bash
[ "${FAKE_NOTHING_INSTALLED:-0}" = 1 ] || printf 'install ok installed'
SH
# The release offers qemu-user at FAKE_RELEASE_QEMU, no package named in FAKE_UNKNOWN, everything else.
cat > "$bin/apt-cache" <<'SH'
#!/bin/bash
package=${@: -1}
case " ${FAKE_UNKNOWN:-} " in *" $package "*) echo "N: Unable to locate package $package" >&2; exit 0 ;; esac
echo "$package:"
[ "$package" = qemu-user ] && echo "  Candidate: $FAKE_RELEASE_QEMU" || echo "  Candidate: 1.0-1"
SH
# Installing qemu-user puts the release's qemu-i386 in its place.
cat > "$bin/apt-get" <<'SH'
#!/bin/bash
echo "apt-get $*" >> "$FAKE_LOG"
if [[ " $* " == *" install "*" qemu-user "* ]]; then
  version=${FAKE_RELEASE_QEMU#*:}
  printf '#!/bin/bash\necho "qemu-i386 version %s"\n' "${version%%+*}" > "$FAKE_SYSTEM_QEMU"
  chmod +x "$FAKE_SYSTEM_QEMU"
fi
SH
# Wine starts when the fake register file names our qemu, or when FAKE_WINE_WORKS says so.
cat > "$bin/wine-loader" <<'SH'
#!/bin/bash
if [ "${FAKE_WINE_WORKS:-0}" = 1 ] || grep -qs "qemu-i386:F" "$FAKE_BINFMT/register"; then
  echo wine-8.0; exit 0
fi
echo "exec format error" >&2; exit 1
SH
chmod +x "$bin"/tee "$bin"/id "$bin"/dpkg "$bin"/dpkg-query "$bin"/apt-cache "$bin"/apt-get "$bin"/wine-loader  # not the links

# fresh_machine: a fake binfmt folder holding a handler whose interpreter is gone, qemu 10 unpacked
# from backports, and no qemu of the release's own.
fresh_machine() {
  rm -rf "$work/binfmt" "$work/qemu" "$work/system" "$work/log"
  mkdir -p "$work/binfmt" "$work/qemu/usr/bin" "$work/system"
  printf 'enabled\ninterpreter /gone/qemu-i386\nflags: \n' > "$work/binfmt/qemu-i386"
  : > "$work/binfmt/register"
  : > "$work/log"
  printf '#!/bin/bash\necho "qemu-i386 version 10.0.2"\n' > "$work/qemu/usr/bin/qemu-i386"
  chmod +x "$work/qemu/usr/bin/qemu-i386"
}
snapshot() { (cd "$work" && cat binfmt/* log | cksum); }
# run [VARIABLE=value...]: the script on the fake machine, by default a Debian 12 (qemu-user 7.2).
run() {
  env -i PATH="$bin" FAKE_LOG="$work/log" FAKE_BINFMT="$work/binfmt" FAKE_SYSTEM_QEMU="$work/system/qemu-i386" \
      FAKE_RELEASE_QEMU=1:7.2+dfsg-7+deb12u12 \
      PLUGIN_BINFMT_DIR="$work/binfmt" PLUGIN_QEMU_DIR="$work/qemu" PLUGIN_SYSTEM_QEMU="$work/system/qemu-i386" \
      PLUGIN_WINE_LOADER="$bin/wine-loader" "$@" \
      bash "$script" > "$work/out" 2>&1
}

# 32-bit Wine already starts: nothing is written, not even by a user without root.
fresh_machine
before=$(snapshot)
if run FAKE_WINE_WORKS=1; then
  [ "$(snapshot)" = "$before" ] || fail "changed the machine although Wine already started"
  grep -q "32-bit Wine is ready" "$work/out" || fail "did not say Wine is ready: $(cat "$work/out")"
else
  fail "failed although Wine already started: $(cat "$work/out")"
fi

# Wine does not start, and the user has neither root nor sudo.
fresh_machine
before=$(snapshot)
if run; then
  fail "reported success without root or sudo: $(cat "$work/out")"
else
  grep -q "needs root" "$work/out" || fail "no clear message without root or sudo: $(cat "$work/out")"
  grep -q "ready" "$work/out" && fail "said ready although it failed"
  [ "$(snapshot)" = "$before" ] || fail "changed the machine although it could not finish"
fi

# Wine does not start; as root the broken handler is removed and qemu registered with the F flag:
# on Debian 12 the backports qemu, on Debian 13 the release's own, installed with apt.
for release in "12 1:7.2+dfsg-7+deb12u12 $work/qemu/usr/bin/qemu-i386" "13 1:10.0.13+ds-0+deb13u1 $work/system/qemu-i386"; do
  read -r number version want <<< "$release"
  fresh_machine
  if run FAKE_UID=0 FAKE_RELEASE_QEMU="$version"; then
    grep -qx -- '-1' "$work/binfmt/qemu-i386" || fail "Debian $number: the broken handler was not removed"
    grep -q ":qemu-i386:M::.*:$want:F" "$work/binfmt/register" ||
      fail "Debian $number: $want was not registered with the F flag: $(cat "$work/binfmt/register")"
    grep -q "32-bit Wine is ready" "$work/out" || fail "Debian $number: did not say Wine is ready: $(cat "$work/out")"
  else
    fail "Debian $number: failed as root with qemu at hand: $(cat "$work/out")"
  fi
  if [ "$number" = 13 ]; then
    grep -q "apt-get .*install .*qemu-user" "$work/log" || fail "Debian 13: the release's qemu-user was not installed"
  else
    grep -q "qemu-user" "$work/log" && fail "Debian 12: the release's qemu-user was installed: $(cat "$work/log")"
  fi
done

# A release that offers no wine32:i386: the script names it, installs nothing and fails.
fresh_machine
if run FAKE_UID=0 FAKE_NOTHING_INSTALLED=1 FAKE_UNKNOWN="wine32:i386"; then
  fail "reported success although wine32:i386 cannot be installed: $(cat "$work/out")"
else
  grep -q "offer no wine32:i386\$" "$work/out" || fail "did not name the missing package alone: $(cat "$work/out")"
  grep -q "apt-get .*install" "$work/log" && fail "installed packages although one cannot be found: $(cat "$work/log")"
fi

[ "$failures" = 0 ] && echo "setup-wine.sh: all cases behave"
exit "$failures"
