#!/usr/bin/env bash
# Runs scripts/setup-wine.sh against a fake machine: a binfmt_misc folder of plain files, a fake
# qemu-user folder, a Wine loader that starts only once an i386 handler is registered, and stand-ins
# for id, dpkg, dpkg-query and apt-get that log what they are asked to do. Nothing of the real
# machine is touched. Checks that the script
#   - writes nothing and installs nothing when 32-bit Wine already starts;
#   - stops with a clear message and a non-zero status when it needs root and has neither root nor
#     sudo, having changed nothing;
#   - as root, replaces a handler that does not work and registers qemu with the F flag.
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
for tool in bash cat grep awk head rm mkdir mktemp dirname env; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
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
cat > "$bin/dpkg-query" <<'SH'
#!/bin/bash
printf 'install ok installed'
SH
cat > "$bin/apt-get" <<'SH'
#!/bin/bash
echo "apt-get $*" >> "$FAKE_LOG"
SH
# Wine starts when the fake register file names our qemu, or when FAKE_WINE_WORKS says so.
cat > "$bin/wine-loader" <<'SH'
#!/bin/bash
if [ "${FAKE_WINE_WORKS:-0}" = 1 ] || grep -qs "$FAKE_QEMU_DIR/usr/bin/qemu-i386:F" "$FAKE_BINFMT/register"; then
  echo wine-8.0; exit 0
fi
echo "exec format error" >&2; exit 1
SH
chmod +x "$bin"/tee "$bin"/id "$bin"/dpkg "$bin"/dpkg-query "$bin"/apt-get "$bin"/wine-loader  # not the links

# fresh_machine: a fake binfmt folder holding a handler whose interpreter is gone, and qemu 10.
fresh_machine() {
  rm -rf "$work/binfmt" "$work/qemu" "$work/log"
  mkdir -p "$work/binfmt" "$work/qemu/usr/bin"
  printf 'enabled\ninterpreter /gone/qemu-i386\nflags: \n' > "$work/binfmt/qemu-i386"
  : > "$work/binfmt/register"
  : > "$work/log"
  printf '#!/bin/bash\necho "qemu-i386 version 10.0.2"\n' > "$work/qemu/usr/bin/qemu-i386"
  chmod +x "$work/qemu/usr/bin/qemu-i386"
}
snapshot() { (cd "$work" && cat binfmt/* log | cksum); }
run() {
  env -i PATH="$bin" FAKE_LOG="$work/log" FAKE_BINFMT="$work/binfmt" FAKE_QEMU_DIR="$work/qemu" \
      PLUGIN_BINFMT_DIR="$work/binfmt" PLUGIN_QEMU_DIR="$work/qemu" PLUGIN_WINE_LOADER="$bin/wine-loader" "$@" \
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

# Wine does not start; as root the broken handler is removed and qemu registered with the F flag.
fresh_machine
if run FAKE_UID=0; then
  grep -qx -- '-1' "$work/binfmt/qemu-i386" || fail "the broken handler was not removed"
  grep -q ":qemu-i386:M::.*:$work/qemu/usr/bin/qemu-i386:F" "$work/binfmt/register" ||
    fail "qemu was not registered with the F flag: $(cat "$work/binfmt/register")"
  grep -q "32-bit Wine is ready" "$work/out" || fail "did not say Wine is ready: $(cat "$work/out")"
else
  fail "failed as root with qemu at hand: $(cat "$work/out")"
fi

[ "$failures" = 0 ] && echo "setup-wine.sh: all cases behave"
exit "$failures"
