#!/usr/bin/env bash
# plugin-pass.exe under 32-bit Wine keeps the README's promises: the same bytes as the native tool
# across whole pieces, through files and through redirected standard streams (where a text-mode
# stream would mangle CR, LF and 0x1A); -o onto its input; a Chinese file name; a path longer than
# 260 characters; a \\?\ path written with slashes; NUL; a read-only output; an output that is the
# input; a symbolic link (what Wine shows of one: a Unix link; its mklink makes none); help that
# speaks of Windows; and an input over 2 GiB. Then the handles a Unix shell gives Wine for
# redirections, which Windows calls cannot describe: read from where they stand, written, and
# seen to be the same file. Then what Windows cannot be asked but users meet: a stream of a file
# as OUTPUT, closed standard streams, Ctrl-C, SIGTERM, SIGHUP and a file size limit mid-run.
# Every Wine start costs seconds here, so the cases run in few starts.
#   tool_under_wine.sh PREFIX PLUGIN_PASS_EXE NATIVE_PLUGIN_PASS PIECE_SIZE
set -euo pipefail
prefix=$1 exe=$2 native=$3 piece=$4
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/run_under_wine.sh" --probe || exit 77

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
failures=0

[ "$piece" -gt 0 ] || { echo "FAILED: no piece size given"; exit 1; }

# Every byte value, line ends and Ctrl-Z among them, then random bytes: two whole pieces and an odd tail.
size=$((2 * piece + 4097))
{ for i in $(seq 0 255); do printf "\\$(printf %o "$i")"; done; head -c $((size - 256)) /dev/urandom; } > "$work/in.bin"
"$native" -q -o "$work/expected" "$work/in.bin"
cp "$exe" "$work/plugin-pass.exe"
cp "$work/in.bin" "$work/wip.bin"
cp "$work/in.bin" "$work/数据.bin"
cp "$work/in.bin" "$work/same.bin"
printf old > "$work/readonly.bin"
chmod 444 "$work/readonly.bin"
cp "$work/readonly.bin" "$work/forced.bin"
long=$(printf 'd%.0s' $(seq 1 100))
mkdir -p "$work/$long/$long/$long"
printf old > "$work/target.bin"
ln -s target.bin "$work/link.bin"
printf old > "$work/streamed.bin"

# Non-ASCII names and the long folder come in as arguments: a batch file is read in the OEM code page.
# (No name may start with "nul.": that is the NUL device to Windows.)
cat > "$work/cases.bat" <<'EOF'
@echo off
cd /d %~dp0
plugin-pass.exe -q -o out.bin in.bin 2> file.err
echo file %ERRORLEVEL% >> results.txt
plugin-pass.exe -q < in.bin > piped.bin 2> piped.err
echo piped %ERRORLEVEL% >> results.txt
plugin-pass.exe -q -o - in.bin > dash.bin 2> dash.err
echo dash %ERRORLEVEL% >> results.txt
plugin-pass.exe --key-id > id.txt 2> id.err
echo id %ERRORLEVEL% >> results.txt
plugin-pass.exe -q -o wip.bin wip.bin 2> wip.err
echo wip %ERRORLEVEL% >> results.txt
plugin-pass.exe -q -o %2 %1 2> chinese.err
echo chinese %ERRORLEVEL% >> results.txt
plugin-pass.exe -q -o %3\out.bin in.bin 2> long.err
echo long %ERRORLEVEL% >> results.txt
plugin-pass.exe in.bin > NUL 2> to-null.err
echo to-null %ERRORLEVEL% >> results.txt
plugin-pass.exe -q -o NUL in.bin 2> o-null.err
echo o-null %ERRORLEVEL% >> results.txt
plugin-pass.exe -q -o readonly.bin in.bin 2> readonly.err
echo readonly %ERRORLEVEL% >> results.txt
plugin-pass.exe -qf -o forced.bin in.bin 2> forced.err
echo forced %ERRORLEVEL% >> results.txt
plugin-pass.exe -q same.bin >> same.bin 2> same.err
echo same %ERRORLEVEL% >> results.txt
plugin-pass.exe -q -o out.bin missing.bin 2> missing.err
echo missing %ERRORLEVEL% >> results.txt
plugin-pass.exe -q -o link.bin in.bin 2> link.err
echo link %ERRORLEVEL% >> results.txt
plugin-pass.exe -q -o %4 in.bin 2> slashes.err
echo slashes %ERRORLEVEL% >> results.txt
plugin-pass.exe --help > help.txt 2> help.err
echo help %ERRORLEVEL% >> results.txt
plugin-pass.exe --version > version.txt 2> version.err
echo version %ERRORLEVEL% >> results.txt
plugin-pass.exe -q -o streamed.bin:extra in.bin 2> stream.err
echo stream %ERRORLEVEL% >> results.txt
exit /b 0
EOF
# A tool that appended to its own input would fill the disk: no file may grow past 64 MiB here.
(ulimit -f 65536; "$here/run_under_wine.sh" "$prefix" 0 cmd /c "$work/cases.bat" "$work/数据.bin" 输出.bin \
  "$work/$long/$long/$long" "\\\\?\\Z:$work/slashes.bin") || { fail "the batch of cases did not run"; exit 1; }

status() { sed -n "s/^$1 \([0-9]*\) *\r\?$/\1/p" "$work/results.txt"; }
error() { tr -d '\r' < "$work/$1.err"; }
expect() {  # expect CASE STATUS [FILE-THAT-MUST-EQUAL-EXPECTED]
  local got; got=$(status "$1")
  [ "$got" = "$2" ] || { fail "$1: exit status ${got:-none}, expected $2: $(error "$1")"; return 0; }
  if [ $# -ge 3 ]; then cmp -s "$work/expected" "$3" || fail "$1: $3 differs from the native tool's output"; fi
}
expect file 0 "$work/out.bin"
expect piped 0 "$work/piped.bin"
expect dash 0 "$work/dash.bin"
[ ! -e "$work/-" ] || fail "-o - made a file named -"
expect id 0
[ "$(head -n1 "$work/id.txt" | tr -d '\r')" = "$("$native" --key-id)" ] || fail "key ids differ"
expect wip 0 "$work/wip.bin"
expect chinese 0 "$work/输出.bin"
expect long 0 "$work/$long/$long/$long/out.bin"
expect to-null 0
expect o-null 0
expect readonly 1
[ "$(cat "$work/readonly.bin")" = old ] || fail "a read-only output was replaced without -f"
error readonly | grep -q "^plugin-pass: 'readonly.bin': .*read-only; -f replaces it all the same" ||
  fail "readonly: $(error readonly)"
expect forced 0 "$work/forced.bin"
[[ $(stat -c %A "$work/forced.bin") != *w* ]] || fail "forced: the replaced file lost its read-only attribute"
expect same 1
cmp -s "$work/in.bin" "$work/same.bin" || fail "same: the input was written to"
error same | grep -q "^plugin-pass: 'same.bin': input file is output file$" || fail "same: $(error same)"
expect missing 1
error missing | grep -q "^plugin-pass: 'missing.bin': [A-Z]" || fail "missing: $(error missing)"
error missing | grep -qv "Input/output error" || fail "missing: not the system's own message: $(error missing)"
[ ! -e "$work/NUL" ] && [ ! -e "$work/nul" ] || fail "-o NUL made a file named NUL"
expect link 0 "$work/target.bin"
[ -L "$work/link.bin" ] || fail "link: the link was replaced"
expect slashes 0 "$work/slashes.bin"
expect help 0
tr -d '\r' < "$work/help.txt" | grep -q "^Usage: plugin-pass" || fail "help: $(head -c 200 "$work/help.txt")"
! grep -Eqi "owner|mode|/dev/|descriptor|terminal" "$work/help.txt" || fail "help speaks of another system: $(grep -Ei "owner|mode|/dev/|descriptor|terminal" "$work/help.txt")"
expect version 0
[ "$(tr -d '\r' < "$work/version.txt")" = "$("$native" --version)" ] || fail "version: $(cat "$work/version.txt")"

# Redirected by this shell: the first 100 bytes already read by another command, the rest read and
# written through the handles Wine makes of the shell's descriptors; then such a handle on the input.
{ head -c 100 > /dev/null; "$here/run_under_wine.sh" "$prefix" 0 "$work/plugin-pass.exe" -q; } \
  < "$work/in.bin" > "$work/unix.bin" 2> "$work/unix.err" || fail "unix redirections: $(tr -d '\r' < "$work/unix.err")"
tail -c +101 "$work/in.bin" | "$native" -q | cmp -s - "$work/unix.bin" ||
  fail "unix redirections: the output is not the input past its first 100 bytes"
cp "$work/in.bin" "$work/unix-same.bin"
(ulimit -f 65536; "$here/run_under_wine.sh" "$prefix" 1 "$work/plugin-pass.exe" -q "$work/unix-same.bin" \
  >> "$work/unix-same.bin" 2> "$work/unix-same.err") ||
  fail "unix redirections, same file: $(tr -d '\r' < "$work/unix-same.err")"
grep -q "input file is output file" "$work/unix-same.err" || fail "unix redirections, same file: $(tr -d '\r' < "$work/unix-same.err")"
cmp -s "$work/in.bin" "$work/unix-same.bin" || fail "unix redirections, same file: the input was written to"

# A stream of a file ("name:stream") is refused by name, never resolved to the file and replaced
# whole. Wine takes ':' as part of a name, so only the refusal shows here; which paths name a
# stream is tested on its own (tests/tool/stream_name_test.cpp).
expect stream 1
[ "$(cat "$work/streamed.bin")" = old ] || fail "stream: the file was written"
[ ! -e "$work/streamed.bin:extra" ] || fail "stream: a file named streamed.bin:extra was made"
error stream | grep -q "^plugin-pass: 'streamed.bin:extra': names a stream of a file" || fail "stream: $(error stream)"

# Standard streams a Unix shell closed: Wine puts whatever it opened first in their place (a
# folder); refused when used, as a missing handle is, with the output left as it was. With all
# three closed, a socket and a pipe Wine opened for itself land on descriptors 1 and 2, which no
# Windows call tells from a pipe: not tried.
closed_stream() {  # closed_stream NAME STREAM REDIRECTION TOOL-ARGUMENTS...
  local name=$1 stream=$2 redirection=$3; shift 3
  printf old > "$work/kept.bin"
  eval '"$here/run_under_wine.sh" "$prefix" 1 "$work/plugin-pass.exe" -q "$@" 2> "$work/closed.err"' "$redirection" ||
    fail "$name: $(tr -d '\r' < "$work/closed.err")"
  grep -Eq "^plugin-pass: $stream: (Invalid handle|The handle is invalid)"$'\r'"?$" "$work/closed.err" ||
    fail "$name: $(tr -d '\r' < "$work/closed.err")"
  [ "$(cat "$work/kept.bin")" = old ] || fail "$name: the output was written"
}
closed_stream "standard output closed" "standard output" ">&-" "$work/in.bin"
closed_stream "standard input closed" "standard input" "<&-" -o "$work/kept.bin"

# Ended mid-run, the tool stalled on a FIFO: Ctrl-C (SIGINT, which Wine makes a console event)
# ends it with STATUS_CONTROL_C_EXIT, whose low byte is 58; SIGTERM, SIGHUP and SIGKILL end Wine
# itself. None leaves a temporary, nor touches the output; neither does a file size limit.
# The signal goes to the tool's own process. Wine 10's 32-bit loader runs the program in a second
# process under start.exe, which waits for it and passes its status on, so each run is a job of its
# own and the tool is found in it by the name Wine gives its process.
run_processes() { pgrep -g "$runner" -x 'plugin-pass.exe' || true; }
for signal in INT TERM HUP KILL; do
  printf old > "$work/ended.bin"
  rm -f "$work/feed"
  mkfifo "$work/feed"
  set -m
  "$here/run_under_wine.sh" "$prefix" 58 "$work/plugin-pass.exe" -q -o "$work/ended.bin" "$work/feed" \
    2> "$work/ended.err" &
  runner=$!
  set +m
  exec 4<> "$work/feed"
  head -c 60000 "$work/in.bin" >&4  # less than a pipe holds: never waits
  for _ in $(seq 600); do [ -z "$(find "$work" -name '.plugin-pass-*')" ] || break; sleep 0.1; done
  sleep 1  # into the stalled read
  wine_processes=$(run_processes)
  # shellcheck disable=SC2086 # one argument per process
  [ -n "$wine_processes" ] && kill -"$signal" $wine_processes || fail "SIG$signal: no Wine process to send it to"
  # A run the signal did not end is a failure of its own, not a wait until CTest's time-out.
  for _ in $(seq 600); do kill -0 "$runner" 2> /dev/null || [ -n "$(run_processes)" ] || break; sleep 0.1; done
  if kill -0 "$runner" 2> /dev/null || [ -n "$(run_processes)" ]; then
    fail "SIG$signal: the run was still going a minute after the signal"
    # shellcheck disable=SC2046 # one argument per process
    kill -KILL $(run_processes) 2> /dev/null || true
  fi
  wait "$runner" || true
  exec 4>&-
  status=$(sed -n 's/^exit status \([0-9]*\) .*/\1/p' "$work/ended.err")
  case $signal in
    INT) [ "$status" = 58 ] || fail "Ctrl-C: exit status ${status:-none}, expected 58 (STATUS_CONTROL_C_EXIT): $(cat "$work/ended.err")" ;;
    *) [ "${status:-0}" != 0 ] || fail "SIG$signal: exit status ${status:-none}, expected a failure: $(cat "$work/ended.err")" ;;
  esac
  [ "$(cat "$work/ended.bin")" = old ] || fail "SIG$signal: the output was replaced"
  # wineserver deletes the temporary as it sees the last handle go, just after the process.
  for _ in $(seq 50); do [ -n "$(find "$work" -name '.plugin-pass-*')" ] || break; sleep 0.1; done
  leftovers=$(find "$work" -name '.plugin-pass-*')
  [ -z "$leftovers" ] || fail "SIG$signal: temporary files left behind: $leftovers"
  find "$work" -name '.plugin-pass-*' -delete  # each case on its own
done
rm -f "$work/feed"
printf old > "$work/ended.bin"
(ulimit -f 1024; "$here/run_under_wine.sh" "$prefix" 1 "$work/plugin-pass.exe" -q -o "$work/ended.bin" "$work/in.bin" \
  2> "$work/ended.err") || true
[ "$(sed -n 's/^exit status \([0-9]*\) .*/\1/p' "$work/ended.err")" != 0 ] || fail "ulimit -f: exit status 0"
[ "$(cat "$work/ended.bin")" = old ] || fail "ulimit -f: the output was replaced"
leftovers=$(find "$work" -name '.plugin-pass-*')
[ -z "$leftovers" ] || fail "ulimit -f: temporary files left behind: $leftovers"

leftovers=$(find "$work" -name '.plugin-pass-*')
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"

# Every Windows error is told in the system's words (FormatMessageW), not the C library's.
"$here/run_under_wine.sh" "$prefix" 1 "$work/plugin-pass.exe" --version > /dev/full 2> "$work/full.err" ||
  fail "--version onto a full device: $(tr -d '\r' < "$work/full.err")"
grep -q "^plugin-pass: standard output: [A-Z]" "$work/full.err" && ! grep -q "No space left on device" "$work/full.err" ||
  fail "--version onto a full device: not the system's words: $(tr -d '\r' < "$work/full.err")"

# Another user in the folder, and the tool run as root (as this test runs in CI): a table for each
# rule, each row in a folder of its own. The tool is held on a FIFO while MEANWHILE runs, if given.
# Under Wine, Windows calls reach the kernel through wineserver: what the kernel will not resolve is
# refused in the system's words. Set-id bits and capabilities are Linux's alone: no table here.
rows=$work/rows
"$native" -q -o "$work/small.expected" "$work/in.bin"
row() {  # row NAME STATUS SETUP MEANWHILE CHECK TOOL-ARGUMENTS...
  local name=$1 expected=$2 setup=$3 meanwhile=$4 check=$5; shift 5
  rm -rf "$rows"; mkdir "$rows"; cp "$work/in.bin" "$work/small.expected" "$rows/"
  (cd "$rows" && eval "$setup") || { fail "$name: the set-up failed"; return 0; }
  if [ -z "$meanwhile" ]; then
    (cd "$rows" && "$here/run_under_wine.sh" "$prefix" "$expected" "$work/plugin-pass.exe" -q "$@" 2> run.err) ||
      fail "$name: $(tr -d '\r' < "$rows/run.err")"
  else
    rm -f "$rows/feed"; mkfifo "$rows/feed"
    (cd "$rows" && "$here/run_under_wine.sh" "$prefix" "$expected" "$work/plugin-pass.exe" -q "$@" feed 2> run.err) &
    local runner=$!
    exec 4<> "$rows/feed"
    head -c 60000 "$rows/in.bin" >&4
    for _ in $(seq 300); do [ -z "$(find "$rows" -maxdepth 1 -name '.plugin-pass-*')" ] || break; sleep 0.1; done
    (cd "$rows" && eval "$meanwhile") || fail "$name: what runs meanwhile failed"
    tail -c +60001 "$rows/in.bin" >&4
    exec 4>&-
    wait $runner || fail "$name: $(tr -d '\r' < "$rows/run.err")"
  fi
  (cd "$rows" && eval "$check") || fail "$name: afterwards, not so: $check ($(tr -d '\r' < "$rows/run.err"))"
  for m in "$rows/view" "$rows/out.bin"; do mountpoint -q "$m" && umount "$m"; done
  [ -z "$(find "$rows" -name '.plugin-pass-*')" ] || fail "$name: a temporary stayed"
}
as_root() { [ "$(id -u)" = 0 ] || { echo "not run as root, so not tried: $1"; return 1; }; }
theirs='[ "$(cat out.bin)" = theirs ]'
same='cmp out.bin small.expected'

# The system resolves every path, with its limits: a link on a nosymfollow mount, and 31 links
# through d -> . (61 for the kernel, which follows 40) to a FIFO; neither target, nor link, is replaced.
nosymfollow='mkdir real view home && printf old > home/victim && ln -s ../home/victim real/out &&
  mount --bind real view && mount -o remount,bind,nosymfollow view'
! as_root "a link on a nosymfollow mount" ||
  row "a link on a nosymfollow mount" 1 "$nosymfollow" "" '[ "$(cat home/victim)" = old ] && [ -L real/out ]' \
    -o view/out in.bin
row "more links than the system follows" 1 'mkdir home && ln -s . home/d && mkfifo home/fifo &&
  for k in $(seq 30); do ln -s d/l$((k+1)) home/l$k; done && ln -s fifo home/l31' "" \
  '[ -p home/fifo ] && [ -L home/l1 ]' -o home/l1 in.bin

# No one can guess the temporary: a fresh wineserver numbers its first process 32, and every name
# a counted scheme would try for the first processes is taken; the name in use is 16 random digits.
row "every counted name of the first processes taken" 0 'WINEPREFIX=$prefix wineserver -k || true
  for p in $(seq 32 4 128); do for n in $(seq 0 100); do : > .plugin-pass-$p-$n; done; done' "" \
  "$same"' && rm .plugin-pass-*-*' -o out.bin in.bin
row "the temporary's name is random" 0 "" 'ls -A > names' \
  "$same"' && grep -Eq "^\.plugin-pass-[0-9a-f]{16}$" names' -o out.bin

# Without -f, a file that appears at the output's name meanwhile, or takes the old file's place, stays.
row "a new output made meanwhile" 1 "" 'printf theirs > out.bin; chmod 444 out.bin' "$theirs" -o out.bin
row "a new output made meanwhile, forced" 0 "" 'printf theirs > out.bin' "$same" -f -o out.bin
row "the output swapped meanwhile" 1 'printf old > out.bin' 'printf theirs > x && mv x out.bin' "$theirs" -o out.bin

# A \\.\ path that reaches an ordinary file is that file, replaced whole (no tail of the old one
# stays), and its streams are refused by name; only a real device (NUL, above) is written in place.
row "a \\\\.\\ path to a larger file" 0 'head -c $((size + 20000)) /dev/urandom > out.bin' "" "$same" \
  -o "\\\\.\\Z:$rows/out.bin" in.bin
row "a \\\\.\\ path to a stream of a file" 1 'printf old > out.bin' "" \
  '[ "$(cat out.bin)" = old ] && grep -q "names a stream of a file" run.err' -o "\\\\.\\Z:$rows/out.bin:extra" in.bin

# A move that fails (a file mounted over OUTPUT) leaves no temporary; a closed pipe is a failure,
# as it is for cat, whether SIGPIPE is ignored or not.
! as_root "a move that fails" ||
  row "a move that fails" 1 'printf old > out.bin && printf other > over && mount --bind over out.bin' "" \
    'umount out.bin && [ "$(cat out.bin)" = old ]' -o out.bin in.bin
for ignored in "" "trap '' PIPE;"; do
  statuses=$(bash -c "$ignored"'
    "$1" "$2" 0 "$3" -q "$4" 2> /dev/null | head -c 1 > /dev/null; tool=${PIPESTATUS[0]}
    cat "$4" | head -c 1 > /dev/null; echo "$tool ${PIPESTATUS[0]}"' - "$here/run_under_wine.sh" "$prefix" \
    "$work/plugin-pass.exe" "$work/in.bin")
  [ "${statuses%% *}" != 0 ] && [ "${statuses##* }" != 0 ] ||
    fail "a closed pipe ${ignored:+(SIGPIPE ignored)}: tool and cat ended with $statuses"
done

# Over 2 GiB, the size of the 32-bit signed stat: sparse, so it takes no disk, with data around the
# boundary. Both tools write to pipes, compared byte for byte.
big=$((2 * 1024 * 1024 * 1024 + 3))
truncate -s "$big" "$work/big.bin"
for at in 0 $((big / 2)) $((2 * 1024 * 1024 * 1024 - 5)) $((big - 4)); do
  head -c 4 /dev/urandom | dd of="$work/big.bin" bs=1 seek="$at" conv=notrunc status=none
done
set +e
SECONDS=0
cmp <("$here/run_under_wine.sh" "$prefix" 0 "$work/plugin-pass.exe" -q "$work/big.bin" 2> "$work/big.err") \
    <("$native" -q "$work/big.bin")
compared=$?
set -e
echo "over 2 GiB: ${SECONDS}s"
[ $compared = 0 ] || fail "an input over 2 GiB: the outputs differ"
grep -q "exit status 0 " "$work/big.err" || fail "an input over 2 GiB: $(tr -d '\r' < "$work/big.err")"

[ $failures = 0 ] || exit 1
echo "plugin-pass.exe keeps its promises under Wine ($size bytes over $piece-byte pieces, and $big bytes)"
