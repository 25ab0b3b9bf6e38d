#!/usr/bin/env bash
# The release zip (the release_zip target): one folder holding both widths as the kit installs
# them (kit_files.txt), KEYID, README.txt and SHA256SUMS that match every other file; made twice,
# the same bytes.
#   release_zip_test.sh SOURCE_DIR BUILD_DIR WORK
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cmake --build "$build_dir" --target release_zip > /dev/null || fail "building the release_zip target"
# Made again a second later, from a tree installed afresh (new file times): the same bytes.
cp "$build_dir/Plugin-1.0.0-win32.zip" "$work/first.zip"
sleep 1
cmake --build "$build_dir" --target release_zip > /dev/null || fail "building the release_zip target again"
cmp -s "$work/first.zip" "$build_dir/Plugin-1.0.0-win32.zip" || fail "two release zips of one build differ"
(cd "$work" && cmake -E tar xf "$build_dir/Plugin-1.0.0-win32.zip")
top=$work/Plugin-1.0.0-win32
expected=$(printf "KEYID\nREADME.txt\nSHA256SUMS\n"; cat "$source_dir/tests/hosts/kit_files.txt")
actual=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") || true; fail "the zip's files differ from KEYID, README.txt, SHA256SUMS and kit_files.txt"; }
(cd "$top" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(wc -l < "$top/SHA256SUMS")" = $(($(echo "$expected" | wc -l) - 1)) ] || fail "SHA256SUMS does not cover every other file"
cmp -s "$top/x86/bin/Plugin.dll" "$build_dir/win32/Plugin.dll" || fail "x86/bin/Plugin.dll is not the 32-bit build"
cmp -s "$top/x64/bin/Plugin.dll" "$build_dir/win64/Plugin.dll" || fail "x64/bin/Plugin.dll is not the x64 build"
[ "$(cat "$top/KEYID")" = "$(cat "$build_dir/win32/Plugin.keyid")" ] || fail "KEYID is not the build's key id"
echo "the release zip holds both widths, with KEYID, README.txt and matching SHA256SUMS"
