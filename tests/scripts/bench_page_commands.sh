#!/usr/bin/env bash
# The commands docs/performance.md shows, typed as shown from the project's folder, where the page
# says to type them: each must end with status 0 and print its figures (or say why it skips a
# part). They run short (PLUGIN_BENCH_SHORT=1: the same code over small sizes, few rounds), so this
# checks that they work, not how fast anything is. Not typed: the line with [options], a synopsis.
#   bench_page_commands.sh PROJECT_DIR BUILD_DIR
set -uo pipefail
project=$1 build=$(readlink -f "$2")
page=$project/docs/performance.md
cd "$project" || exit 1
if [ "$(readlink -f build)" != "$build" ]; then
  echo "SKIPPED: the page's commands use build/ in the project's folder; this build is $build"
  exit 77
fi
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
failures=0

source "$project/tests/common/page_commands.sh"
export PLUGIN_BENCH_SHORT=1
commands=$(page_shell_lines "$page" | grep -v -e '\[')
[ -n "$commands" ] || { echo "FAILED: $page shows no commands"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
while IFS= read -r line; do
  started=$(date +%s)
  bash -c "$line" > "$out" 2>&1
  status=$?
  echo "typed ($(($(date +%s) - started)) s, status $status): $line"
  if [ "$status" != 0 ]; then
    fail "'$line' ended with status $status: $(tail -n 5 "$out")"
  elif ! grep -Eq '[0-9]\.[0-9]{2}|SKIPPED' "$out"; then
    fail "'$line' printed no figures: $(tail -n 5 "$out")"
  fi
done <<< "$commands"
((failures == 0)) && echo "the page's commands work as typed"
((failures == 0))
