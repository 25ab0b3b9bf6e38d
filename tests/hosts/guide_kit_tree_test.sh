#!/usr/bin/env bash
# The kit's tree as the host guide draws it (the first code block under "Using Plugin.dll in your
# host") against the files the kit installs (kit_files.txt) and the three the zip adds: every path
# it names exists, every file lies under a path it names, and a folder drawn as "the same for"
# another holds that one's files as the tree names them, less those it says it is "without".
#   guide_kit_tree_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
guide=$source_dir/docs/host-guide.md
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
failures=0

files=$( (cat "$source_dir/tests/hosts/kit_files.txt"; printf "KEYID\nREADME.txt\nSHA256SUMS\n") | LC_ALL=C sort)
tree=$(awk '/^## Using Plugin.dll in your host/ { on = 1 } on && /^```/ { if (code) exit; code = 1; next } code' "$guide")
[ -n "$tree" ] || { echo "FAILED: $guide draws no kit tree"; exit 1; }

# A line names the paths it starts with (lines that start with a space go on describing the one
# above); a path has a slash or a dot, or is a name in capitals.
named=() same=()
while IFS= read -r line; do
  [[ $line == [[:space:]]* ]] && continue
  read -ra words <<< "$line"
  for word in "${words[@]}"; do
    [[ $word =~ ^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*/?$ && ( $word == */* || $word == *.* || $word =~ ^[A-Z0-9]+$ ) ]] ||
      break
    named+=("$word")
  done
  [[ $line == *"the same for"* ]] && same+=("$line")
done <<< "$tree"

under() { grep -E "^$(sed 's/[.]/\\./g' <<< "$1")" <<< "$files" || true; }  # the files a path names
for path in "${named[@]}"; do
  if [[ $path == */ ]]; then
    [ -n "$(under "$path")" ] || fail "the guide names the folder $path, which the kit does not hold"
  else
    grep -qxF "$path" <<< "$files" || fail "the guide names $path, which the kit does not hold"
  fi
done
while IFS= read -r file; do
  covered=false
  for path in "${named[@]}"; do
    if [[ $path == */ && $file == "$path"* ]] || [ "$file" = "$path" ]; then covered=true; fi
  done
  $covered || fail "the kit holds $file, which the guide's tree leaves out"
done <<< "$files"

# "x64/  the same for x64 programs": x64/ holds the files the tree names under the first
# architecture's folder, moved to x64/, less any "without NAME".
first=$(printf '%s\n' "${named[@]}" | grep -m1 -E '^[a-z0-9]+/bin/' | cut -d/ -f1)
for line in "${same[@]}"; do
  read -r folder _ <<< "$line"
  expected=$(printf '%s\n' "${named[@]}" | grep "^$first/" | sed "s|^$first/|$folder|")
  without=$(grep -oE 'without [A-Za-z0-9_.-]+' <<< "$line" | cut -d' ' -f2 || true)
  [ -z "$without" ] || expected=$(grep -vE "/$(sed 's/[.]/\\./g' <<< "$without")$" <<< "$expected")
  actual=$(grep "^$folder" <<< "$files" || true)
  [ "$(LC_ALL=C sort <<< "$expected")" = "$actual" ] ||
    fail "$folder is drawn as the same as $first/${without:+ without $without}, but holds: $(echo $actual)"
done

((failures == 0)) && echo "the guide's kit tree names every file of the kit, and only those"
((failures == 0))
