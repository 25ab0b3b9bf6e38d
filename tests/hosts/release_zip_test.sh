#!/usr/bin/env bash
# The release zip (the release_zip target): one folder, named like the zip, holding every architecture as
# the kit installs them (kit_files.txt, which includes LICENSE, examples/ and docs/), KEYID,
# README.txt and SHA256SUMS that match every other file; made twice, in two time zones, the same
# bytes. Leaves the
# zip unpacked in WORK/NAME for the example test.
#   release_zip_test.sh SOURCE_DIR BUILD_DIR WORK NAME ARCH...   (cmake/Architectures.cmake's names)
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 name=$4
shift 4
(($#)) || { echo "release_zip_test.sh: no architectures given" >&2; exit 2; }
zip=$build_dir/$name.zip
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
TZ=UTC cmake --build "$build_dir" --target release_zip > /dev/null || fail "building the release_zip target"
# Made again a second later, from a tree installed afresh (new file times), by a builder 14 hours
# east of the first (zip entries hold local times): the same bytes.
cp "$zip" "$work/first.zip"
sleep 1
TZ=UTC-14 cmake --build "$build_dir" --target release_zip > /dev/null || fail "building the release_zip target again"
cmp -s "$work/first.zip" "$zip" || fail "two release zips of one build, made in time zones UTC and UTC+14, differ"
(cd "$work" && cmake -E tar xf "$zip")
top=$work/$name
expected=$( (printf "KEYID\nREADME.txt\nSHA256SUMS\n"; cat "$source_dir/tests/hosts/kit_files.txt") | LC_ALL=C sort)
actual=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || {
  diff <(echo "$expected") <(echo "$actual") || true
  fail "the zip's files differ from KEYID, README.txt, SHA256SUMS and kit_files.txt"
}
(cd "$top" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(wc -l < "$top/SHA256SUMS")" = $(($(echo "$expected" | wc -l) - 1)) ] ||
  fail "SHA256SUMS does not cover every other file"
for arch in "$@"; do
  cmp -s "$top/$arch/bin/Plugin.dll" "$build_dir/$arch/Plugin.dll" || fail "$arch/bin/Plugin.dll is not the $arch build"
done
cmp -s "$top/LICENSE" "$source_dir/LICENSE" || fail "LICENSE is not the repository's"
[ "$(cat "$top/KEYID")" = "$(cat "$build_dir/x86/Plugin.keyid")" ] || fail "KEYID is not the build's key id"
grep -qF "$(cat "$top/KEYID")" "$top/README.txt" || fail "README.txt does not name the key id"

# README.txt sends the reader to sections of the guides shipped beside it: each must exist, as
# GitHub-style anchors of their headings.
anchors() {  # headings outside code blocks, as anchors
  awk '/^```/ { code = !code; next } !code && /^#+ / { sub(/^#+ /, ""); print }' "$1" |
    tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}
links=$(grep -oE 'docs/[a-z-]+\.md#[a-z0-9_-]+' "$top/README.txt" | sort -u)
[ -n "$links" ] || fail "README.txt links to no section of the guides"
while read -r link; do
  page=${link%%#*} anchor=${link#*#}
  anchors "$top/$page" | grep -qxF "$anchor" || fail "README.txt links to $link, which $page has no heading for"
done <<< "$links"

# The commands README.txt and the guide show for linking without CMake, typed as shown in a copy of
# the unpacked zip: the checksums, mingw-w64 through -lPlugin, and an import library of one's own.
# (example_test.sh types the rest.)
source "$source_dir/tests/common/page_commands.sh"
typed=$work/typed
cp -r "$top" "$typed"
type_commands "$typed" "$typed/README.txt" 'sha256sum -c' '(i686|x86_64)-w64-mingw32-gcc examples/' \
    'i686-w64-mingw32-dlltool ' || fail "a command of README.txt"
imports_pass() {  # imports_pass TRIPLET EXE: EXE imports Pass from Plugin.dll
  "$1-objdump" -p "$2" | sed -n '/DLL Name: Plugin.dll/,/^$/p' | grep -qE '[[:space:]]Pass$'
}
imports_pass i686-w64-mingw32 "$typed/linked_host.exe" || fail "README.txt's 32-bit linked_host.exe does not import Pass"
imports_pass x86_64-w64-mingw32 "$typed/linked_host64.exe" || fail "README.txt's x64 linked_host64.exe does not import Pass"
rm -f "$typed"/linked_host*.exe "$typed"/libPlugin.dll.a
guide=$typed/docs/host-guide.md
type_commands "$typed" "$guide" '(i686|x86_64)-w64-mingw32-gcc examples/' 'i686-w64-mingw32-dlltool ' \
    'llvm-dlltool -m i386 -k -d x86/' || fail "a command of the host guide"
imports_pass i686-w64-mingw32 "$typed/linked_host.exe" || fail "the guide's 32-bit linked_host.exe does not import Pass"
imports_pass x86_64-w64-mingw32 "$typed/linked_host64.exe" || fail "the guide's x64 linked_host64.exe does not import Pass"
for library in libPlugin.dll.a Plugin.lib; do
  llvm-nm "$typed/$library" | grep -qxF "00000000 T _Pass@16" || fail "the guide's own $library does not define _Pass@16"
done

# The guide shows the safe loading of examples/host.c: the very lines.
shown=$(awk '/^### Loading the DLL safely/ {on = 1} on && /^  ```c/ {code = 1; next} code && /^  ```/ {exit}
             code {sub(/^  /, ""); print}' "$guide")
[ -n "$shown" ] || fail "the guide shows no code under Loading the DLL safely"
[ "$shown" = "$(sed -n '/^static HMODULE LoadPluginBesideProgram/,/^}/p' "$top/examples/host.c")" ] ||
  fail "the guide's LoadPluginBesideProgram is not the one in examples/host.c"
echo "README.txt's and the guide's link commands work as typed in the unpacked zip"

echo "the release zip holds every architecture, LICENSE, examples and guides, with KEYID, README.txt and matching SHA256SUMS"
