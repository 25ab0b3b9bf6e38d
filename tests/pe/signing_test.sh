#!/usr/bin/env bash
# scripts/sign.sh with a throw-away self-signed code-signing certificate made here (key material
# never lives in the repository): signing is reproducible, osslsigncode verifies the result and
# rejects a tampered copy, a password-protected key signs through its password file, the signed DLL
# still works under 32-bit Wine, and Windows' own check, WinVerifyTrust, calls the signed DLL valid,
# a tampered copy tampered (0x80096010) and the unsigned DLL unsigned (0x800B0100).
#   signing_test.sh SOURCE_DIR X86_BUILD_DIR HOST_EXE WORK WINE_PREFIX
set -euo pipefail
source_dir=$1 x86_dir=$2 host=$3 work=$4 wine_prefix=$5
fail() { echo "FAILED: $*"; exit 1; }
sign=$source_dir/scripts/sign.sh
run_under_wine=$source_dir/tests/wine/run_under_wine.sh

rm -rf "$work"
mkdir -p "$work/first" "$work/second" "$work/run"
trap 'rm -f "$work/key.pem" "$work/protected-key.pem" "$work/password"' EXIT
"$source_dir/tests/pe/make_test_certificate.sh" "$work"

# The same files signed twice, in two folders, with the same certificate and source date.
export SOURCE_DATE_EPOCH=1797300000
for copy in first second; do
  cp "$x86_dir/Plugin.dll" "$x86_dir/plugin-pass.exe" "$work/$copy/"
  cp "$x86_dir/test-key/Plugin.dll" "$work/$copy/test-key.dll"
  bash "$sign" "$work/cert.pem" "$work/key.pem" "$work/$copy/Plugin.dll" "$work/$copy/plugin-pass.exe" \
       "$work/$copy/test-key.dll" > /dev/null
done
for file in Plugin.dll plugin-pass.exe test-key.dll; do
  cmp -s "$work/first/$file" "$work/second/$file" || fail "two signings of $file differ"
  osslsigncode verify -CAfile "$work/cert.pem" -in "$work/first/$file" > "$work/verify.log" 2>&1 ||
    { cat "$work/verify.log"; fail "osslsigncode verify rejects the signed $file"; }
  grep -q "Message digest algorithm  : SHA256" "$work/verify.log" || { cat "$work/verify.log"; fail "$file is not signed with SHA-256"; }
done
echo "signing is reproducible and osslsigncode verifies every signed file"

# The same key protected by a password, read from the file PLUGIN_SIGNING_PASSWORD_FILE names:
# the same signature as the plain key gives. Without the file the key cannot be used (setsid: no
# terminal to ask for the password on).
mkdir "$work/protected"
cp "$x86_dir/Plugin.dll" "$work/protected/"
PLUGIN_SIGNING_PASSWORD_FILE=$work/password bash "$sign" "$work/cert.pem" "$work/protected-key.pem" \
    "$work/protected/Plugin.dll" > /dev/null || fail "signing with the password-protected key and its password file"
cmp -s "$work/protected/Plugin.dll" "$work/first/Plugin.dll" ||
  fail "the password-protected key signs differently from the same key unprotected"
cp "$x86_dir/Plugin.dll" "$work/protected/unsigned.dll"
if setsid -w bash "$sign" "$work/cert.pem" "$work/protected-key.pem" "$work/protected/unsigned.dll" \
     < /dev/null > "$work/protected.log" 2>&1; then
  fail "the password-protected key signed without its password"
fi
cmp -s "$work/protected/unsigned.dll" "$x86_dir/Plugin.dll" || fail "a failed signing changed the file"
echo "a password-protected key signs through its password file, and not without it"

# One byte of code changed after signing.
cp "$work/first/test-key.dll" "$work/tampered.dll"
printf '\xcc' | dd of="$work/tampered.dll" bs=1 seek=$((0x500)) conv=notrunc 2>/dev/null
cmp -s "$work/tampered.dll" "$work/first/test-key.dll" && fail "tampering changed nothing"
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.dll" > "$work/verify.log" 2>&1; then
  fail "osslsigncode verify accepts a tampered copy"
fi

under_wine() {  # under_wine LOG PROGRAM ARGS...: exits 77 if Wine cannot run here
  local log=$1 status=0
  shift
  "$run_under_wine" "$wine_prefix" 0 "$@" > "$log" 2>&1 || status=$?
  cat "$log"
  [ $status = 77 ] && exit 77
  [ $status = 0 ] && grep -q "[1-9][0-9]* passed, 0 failed" "$log"
}

# The signed test-key DLL under Wine, called through its import library by the kit's mingw host.
cp "$host" "$work/run/"
cp "$work/first/test-key.dll" "$work/run/Plugin.dll"
under_wine "$work/host.log" "$work/run/$(basename "$host")" || fail "the signed DLL does not work under Wine"

# Windows' trust check. (Wine's WinVerifyTrust also accepts a root it was never told to trust; on
# Windows the self-signed root must be trusted first, which --trust does for the current user.)
cp "$x86_dir/test-key/Plugin.dll" "$work/unsigned.dll"
under_wine "$work/trust.log" "$x86_dir/verify_trust.exe" --trust "$work/cert.der" \
    "$work/first/test-key.dll" 0 "$work/first/Plugin.dll" 0 "$work/tampered.dll" 80096010 "$work/unsigned.dll" 800B0100 ||
  fail "WinVerifyTrust under Wine"
echo "the signed DLL works under Wine; WinVerifyTrust calls it valid and a tampered copy tampered"
