#!/usr/bin/env bash
# The fatal error box as a user sees it: runs the impossible-allocation case under Xvfb, waits for
# the box, takes a screenshot, checks the box carries the error caption, closes it as a user would
# and checks that the process then ends with exit code -1 (255).
#   fatal_box_screenshot.sh PREFIX HOST_TEST DLL OUTPUT_PNG
set -uo pipefail
prefix=$1 host=$2 dll=$3 output=$4
here=$(dirname "$(readlink -f "$0")")

"$here/run_under_wine.sh" --probe || exit 77
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/setup-wine.sh installs it)"; exit 77; }
done

# Xvfb picks a free display itself and writes its number, with a newline, once it accepts
# connections. Wine started before that falls back to no display: the box never shows, yet the
# process still ends with 255.
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$number_file"' EXIT
number=""
for _ in $(seq 1 240); do
  read -r number < "$number_file" && break
  number=""
  kill -0 $xvfb 2>/dev/null || break
  sleep 0.25
done
[ -n "$number" ] || { echo "FAILED: Xvfb did not come up"; exit 1; }
display=:$number

PLUGIN_WINE_DISPLAY=$display "$here/run_under_wine.sh" "$prefix" 255 "$host" --fatal "$dll" > "$output.log" 2>&1 &
run=$!

# The first run also makes the prefix, which through qemu on a loaded machine can take minutes.
window=""
for _ in $(seq 1 600); do
  window=$(DISPLAY=$display xdotool search --name '^错误$' 2>/dev/null | head -n1)
  [ -n "$window" ] && break
  if ! kill -0 $run 2>/dev/null; then break; fi
  sleep 0.5
done
if [ -z "$window" ]; then
  echo "FAILED: no window captioned 错误 appeared"
  cat "$output.log"
  exit 1
fi
sleep 1  # let it finish drawing
DISPLAY=$display import -window root "$output"
echo "screenshot: $output"

# The box is modal and takes the focus once shown, which on a loaded machine can come after the
# window does: the key goes again each second until the process ends.
for _ in $(seq 1 120); do
  kill -0 $run 2>/dev/null || break
  DISPLAY=$display xdotool key Return
  sleep 1
done
if kill -0 $run 2>/dev/null; then
  echo "FAILED: the box did not close on Return"
  kill $run
  exit 1
fi
wait $run
status=$?
cat "$output.log"
[ $status = 0 ] || { echo "FAILED: the process did not end with exit status 255 after the box"; exit 1; }
echo "the box showed; closing it ended the process with exit status 255"
