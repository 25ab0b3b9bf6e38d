#!/usr/bin/env bash
# The one-line key id command of docs/key.md, run as a reader would on a key file named plugin.key,
# gives the key id the build printed for the same key: for the build's own key file, and for the
# same key written as a Windows editor might (upper case, spaces around it, CRLF).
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
