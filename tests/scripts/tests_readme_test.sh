#!/usr/bin/env bash
# tests/README.md names every file under tests/: by its path or its name, by a folder of files it
# lies in (`fuzz/corpus/`; not one of the kinds of test, `unit/`, which name no file), by its name
# with any ending (`cpu_x86.*`) or with an architecture's (`faulty_stack_<arch>.S`), in backticks.
#   tests_readme_test.sh SOURCE_DIR
set -uo pipefail
tests=$1/tests
readme=$tests/README.md
# Each backticked word of the README that names files, as a regular expression over a path's end.
patterns=$(grep -oE '`[^` ]+`' "$readme" | tr -d '`' | sort -u | while IFS= read -r word; do
  [[ $word == */ && ! $word == */*/ && -d $tests/$word ]] && continue  # a kind of test
  [[ $word == *'*'* && ! $word =~ ^[^*]+\.\*$ ]] && continue           # a wildcard in prose
  sed -E 's/[.]/\\./g; s/\\\.\*$/\\.[^\/]+/; s/<arch>/[a-z0-9]+/g; s|/$|/.*|; s|^|(^\|/)|; s|$|$|' <<< "$word"
done)
[ -n "$patterns" ] || { echo "FAILED: $readme names nothing"; exit 1; }
missing=$(cd "$tests" && find . -type f ! -path ./README.md | sed 's|^\./||' | LC_ALL=C sort | grep -vE -f <(echo "$patterns"))
if [ -n "$missing" ]; then
  echo "FAILED: tests/README.md names nowhere:"
  echo "$missing" | sed 's/^/  /'
  exit 1
fi
echo "tests/README.md names every file under tests/"
