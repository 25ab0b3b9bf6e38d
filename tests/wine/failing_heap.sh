#!/usr/bin/env bash
# Every heap request of a Pass call failing in turn, in the real DLL under the real loader
# (failing_heap_host.exe, one process per request): each request for the library's working memory
# must end the process with exit status 255 after an error box naming that request's size, the
# caller's block (the last request) must fail softly, and the ledger must balance throughout.
#   failing_heap.sh PREFIX FAILING_HEAP_HOST TEST_KEY_DLL
set -uo pipefail
prefix=$1 host=$2 dll=$3
here=$(dirname "$(readlink -f "$0")")
"$here/run_under_wine.sh" --probe || exit 77

verdicts=""
for k in $(seq 1 32); do
  output=$("$here/run_under_wine.sh" "$prefix" 0 "$host" "$k" "$dll" 2>&1 | tr -d '\r')
  status=$(sed -n 's/^exit status \([0-9]*\) .*/\1/p' <<< "$output")
  echo "request $k: exit status $status"
  # Keep one Wine server up between the runs: a new one for each run costs seconds.
  [ "$k" = 1 ] && WINEPREFIX=$prefix wineserver -p10 2>/dev/null
  grep -E '^(fatal|soft|no request|FAILED)' <<< "$output" | sed 's/^/  /'
  grep -q '^FAILED' <<< "$output" && { echo "FAILED: request $k"; exit 1; }
  grep -q ' passed, 0 failed' <<< "$output" || { echo "FAILED: request $k: the host gave no verdict"; echo "$output"; exit 1; }
  if grep -q '^fatal:' <<< "$output"; then
    [ "$status" = 255 ] || { echo "FAILED: request $k: after the box the process must end with 255"; exit 1; }
    verdicts+=F
  elif grep -q '^soft:' <<< "$output"; then
    [ "$status" = 0 ] || exit 1
    verdicts+=S
  else
    [ "$status" = 0 ] || exit 1
    break
  fi
done
echo "verdicts by request: $verdicts (F fatal, S soft)"
# Working memory first (fatal, at least the input's copy and the result), the caller's block last.
[[ $verdicts =~ ^FF+S$ ]] || { echo "FAILED: expected fatal failures and then one soft one"; exit 1; }
echo "every request failed in turn as it should"
