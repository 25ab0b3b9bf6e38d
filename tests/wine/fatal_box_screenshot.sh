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

xvfb=""
number_file=$(mktemp)
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -f "$number_file"' EXIT

# start_xvfb: a new X server, its display in $display. Xvfb picks a free display itself and writes
# its number, with a newline, once it accepts connections. Wine started before that falls back to
# no display: the box never shows, yet the process still ends with 255.
start_xvfb() {
  : > "$number_file"
  Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$number_file" > "$output.xvfb.log" 2>&1 &
  xvfb=$!
  local number=""
  for _ in $(seq 1 240); do
    read -r number < "$number_file" && break
    number=""
    kill -0 $xvfb 2>/dev/null || break
    sleep 0.25
  done
  [ -n "$number" ] || { echo "FAILED: Xvfb did not come up"; cat "$output.xvfb.log"; exit 1; }
  display=:$number
}

# show_box: runs the case once and waits for the box. Returns 0 once it shows, with the process in
# $run; 1 when the process ends without one; 2 when neither happens in time. Wine's error messages
# go to the process's log.
show_box() {
  PLUGIN_WINE_DISPLAY=$display PLUGIN_WINE_DEBUG=-all,err+all \
    "$here/run_under_wine.sh" "$prefix" 255 "$host" --fatal "$dll" > "$output.log" 2>&1 &
  run=$!
  local window
  # The first run also makes the prefix, which through qemu on a loaded machine can take minutes.
  for _ in $(seq 1 600); do
    window=$(DISPLAY=$display xdotool search --name '^错误$' 2>/dev/null | head -n1)
    [ -n "$window" ] && return 0
    kill -0 $run 2>/dev/null || return 1
    sleep 0.5
  done
  kill $run
  return 2
}

# Whatever the library does, a box that never shows fails the test. One case is left to the
# machine and gets a second run on a new X server: the process ending with 255 and no box, which
# is what Wine does when it cannot reach the display. The first run's logs are shown before it.
start_xvfb
show_box
shown=$?
if [ $shown = 1 ]; then
  wait $run
  status=$?
  echo "no window captioned 错误 appeared, and the process ended. Its log, and Xvfb's:"
  cat "$output.log" "$output.xvfb.log"
  kill -0 $xvfb 2>/dev/null || echo "(Xvfb had ended by then)"
  [ $status = 0 ] || { echo "FAILED: no box, and the process did not end with exit status 255"; exit 1; }
  kill $xvfb 2>/dev/null
  wait $xvfb 2>/dev/null
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  echo "running it once more, on a new X server"
  start_xvfb
  show_box
  shown=$?
fi
if [ $shown != 0 ]; then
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
