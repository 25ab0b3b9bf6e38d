#!/usr/bin/env bash
# The one-line key id command of docs/key.md, run as a reader would on a key file named plugin.key,
# gives the key id the build printed for the same key: for the build's own key file, and for the
# same key written as a Windows editor might (upper case, spaces around it, CRLF). Then the page's
# commands that make a key file.
#   key_id_test.sh SOURCE_DIR KEY_FILE KEY_ID WORK
set -euo pipefail
source_dir=$1 key_file=$2 key_id=$3 work=$4
fail() { echo "FAILED: $*"; exit 1; }

command=$(grep -E '^[^#]*plugin\.key.*sha256sum' "$source_dir/docs/key.md" | head -n 1)
[ -n "$command" ] || fail "docs/key.md shows no one-line key id command"
echo "docs/key.md: $command"
rm -rf "$work"
mkdir -p "$work"
key=$(tr -d ' \t\r\n' < "$key_file")
variants=("plain:$key\n" "windows-editor:  $(echo "$key" | tr a-f A-F)  \r\n")
for variant in "${variants[@]}"; do
  name=${variant%%:*}
  mkdir "$work/$name"
  printf "${variant#*:}" > "$work/$name/plugin.key"
  id=$(cd "$work/$name" && bash -c "$command")
  [ "$id" = "$key_id" ] || fail "the command gives $id for the $name key file, the build printed $key_id"
  echo "$name key file: $id"
done
echo "the one-line command gives the build's key id"

# The page's commands that make a key file, typed as shown by a user whose home is a fresh folder:
# the folder and the file are the user's alone, and the file holds 32 hex digits.
source "$source_dir/tests/common/page_commands.sh"
home=$work/home
mkdir "$home"
(export HOME=$home; type_commands "$home" "$source_dir/docs/key.md" 'mkdir -p -m 700 ~/plugin-keys' \
    '\(umask 077; openssl rand -hex 16') || fail "a command of docs/key.md that makes the key file"
[ "$(stat -c %a "$home/plugin-keys")" = 700 ] || fail "docs/key.md's folder for the key is not the user's alone"
[ "$(stat -c %a "$home/plugin-keys/plugin.key")" = 600 ] || fail "docs/key.md's key file is not the user's alone"
grep -qxE '[0-9a-f]{32}' "$home/plugin-keys/plugin.key" || fail "docs/key.md's key file does not hold 32 hex digits"
echo "the page's commands make a key file only its owner can read"
