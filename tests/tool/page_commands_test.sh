#!/usr/bin/env bash
# The commands docs/plugin-pass.md shows, typed as shown from the folder the page means (the
# project's, where build/ is), on a data file of the user's: each must succeed, what the file and
# the pipe give must pass back to the data, and the key id printed must be the build's.
#   page_commands_test.sh PAGE BUILD_DIR
set -euo pipefail
page=$1 build=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

source "$(dirname "$0")/../common/page_commands.sh"
commands=$(page_shell_lines "$page")
[ -n "$commands" ] || fail "$page shows no commands"
ln -s "$build" "$work/build"
head -c 70000 /dev/urandom > "$work/level1.dat"
n=0 written=0
while IFS= read -r line; do
  n=$((n + 1))
  (cd "$work" && bash -euo pipefail -c "$line" > "$work/out.$n" 2> "$work/err.$n") ||
    fail "'$line' failed: $(cat "$work/err.$n")"
  echo "typed: $line"
  # What it wrote (after -o or >) must be the data passed, which passes back to the data.
  for output in $(grep -oE '(-o |> )[^ ]+' <<< "${line%%#*}" | awk '{print $2}'); do
    written=$((written + 1))
    [ -s "$work/$output" ] || fail "'$line' did not write $output"
    ! cmp -s "$work/$output" "$work/level1.dat" || fail "'$line' wrote the data unchanged"
    "$build/plugin-pass" -q < "$work/$output" | cmp -s - "$work/level1.dat" ||
      fail "what '$line' wrote does not pass back to the data"
    rm "$work/$output"
  done
done <<< "$commands"
[ "$written" -gt 0 ] || fail "the page's commands write no file"
if grep -q -- '--key-id' <<< "$commands"; then
  key_id=$(cat "$build/x86/Plugin.keyid" 2> /dev/null || "$build/plugin-pass" --key-id)
  grep -qx "$key_id" "$work"/out.* || fail "no command printed the build's key id ($key_id)"
fi
echo "the page's $n commands work as typed"
