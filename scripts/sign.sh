#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (SHA-256) using osslsigncode, for releases:
#   bash scripts/sign.sh CERT.pem KEY.pem FILE...
# CERT.pem holds the code-signing certificate (and any intermediates after it), KEY.pem its private
# key. If the key has a password, put it in a file and name that file in the environment variable
# PLUGIN_SIGNING_PASSWORD_FILE; osslsigncode reads it from there, so it never shows on a command line.
# The signing time is the source date (cmake/SourceDate.cmake: SOURCE_DATE_EPOCH, or else the last
# commit's time), never the clock: signing the same files with the same key again gives the same
# bytes. No time-stamp authority is asked. The configure settings PLUGIN_SIGNING_CERT,
# PLUGIN_SIGNING_KEY and PLUGIN_SIGNING_PASSWORD_FILE run this on the installed files.
set -euo pipefail
if (($# < 3)); then
  echo "usage: sign.sh CERT.pem KEY.pem FILE..." >&2
  exit 2
fi
cert=$1 key=$2
shift 2
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is not installed (apt-get install osslsigncode)" >&2; exit 1; }
password_file=${PLUGIN_SIGNING_PASSWORD_FILE:-}
for f in "$cert" "$key" ${password_file:+"$password_file"} "$@"; do
  [ -f "$f" ] || { echo "sign.sh: $f: no such file" >&2; exit 1; }
done
password=()
[ -z "$password_file" ] || password=(-readpass "$password_file")

time=$(cmake -P "$(dirname "$0")/../cmake/SourceDate.cmake")
if ! [[ $time =~ ^[0-9]+$ ]]; then
  echo "sign.sh: SOURCE_DATE_EPOCH must be seconds since 1970, not '$time'" >&2
  exit 1
fi

for file in "$@"; do
  # osslsigncode writes a new file; it goes into place only once signing has succeeded.
  work=$(mktemp -d "$(dirname "$file")/.signing.XXXXXX")
  if ! osslsigncode sign -certs "$cert" -key "$key" "${password[@]}" -h sha256 -time "$time" -n Plugin \
                         -in "$file" -out "$work/signed" > "$work/log" 2>&1; then
    cat "$work/log" >&2
    rm -rf "$work"
    echo "sign.sh: signing $file failed" >&2
    exit 1
  fi
  chmod --reference="$file" "$work/signed"
  mv -f "$work/signed" "$file"
  rm -rf "$work"
  echo "signed $file (SHA-256, signing time $(date -u -d "@$time" '+%Y-%m-%d %H:%M:%S UTC'))"
done
