#!/usr/bin/env bash
# test_bench.sh - the benchmark mode: progress and result lines at display levels 2 and 1, level ranges,
# -i0, -B, -S, decompress-only on compressed files, synthetic data, and the memory note.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# match_stderr PERL_REGEX WHY: the whole of err.txt must match.
match_stderr() {
  perl -0777 -ne "exit(/\\A$1\\z/s ? 0 : 1)" err.txt || fail "$2: stderr was: $(od -c err.txt | head -20)"
}

head -c 150000 "$CORPUS/dickens" >text.bin
printf 'other file, shorter than the first\n%.0s' $(seq 1 500) >other.bin
OTHER_SIZE=$(stat -c %s other.bin)

# The progress lines of one level: a blank line, the input size, then the passes; the level
# number and '#' end it. NAME is the name padded to 17 characters.
SPEED='[ 0-9]{3,}\.[0-9]{1,2} MB\/s'
DSPEED='[ 0-9]{4,}\.[0-9] MB\/s'
level_block() { # NAME SIZE LEVEL
  local name size=$2 level=$3
  name=$(printf '%-17s' "$1" | sed 's/[.]/\\./g')
  printf '%s' "(?:Loading [^\\r]*\\.\\.\\.       \\r)?\\r {70}\\r \\|-$name :$size ->\\r(?: [|\\/=\\\\\\\\]-$name :$size -> *[0-9]+ \\([ 0-9]\\.[0-9]{3}\\),$SPEED(?: ,$DSPEED )?\\r)+ ?$level#\\n"
}

begin_test "one result line per level at display level 2"
run "$VORN" -b1 -e3 -i1 text.bin
assert_status 0
NAME=text.bin
SIZE='    150000'
match_stderr "$(level_block "$NAME" "$SIZE" 1)$(level_block "$NAME" "$SIZE" 2)$(level_block "$NAME" "$SIZE" 3)" "levels 1 to 3"

begin_test "-q gives the display-level-1 lines"
run "$VORN" -b2 -e3 -q -i0 text.bin
assert_status 0
LINE1='-%d  [ 0-9]{10}[0-9] \([0-9]\.[0-9]{3}\) '"$SPEED $DSPEED"'  text\.bin\\n'
HEADER='bench 1\.4\.4 : input 150000 bytes, 0 seconds, 0 KB blocks\n'
match_stderr "$HEADER$(printf -- "$LINE1" 2)$HEADER$(printf -- "$LINE1" 3)" "-q lines"
run "$VORN" -b2 -q -i0 -p7 text.bin
match_stderr '-2  [ 0-9]{10}[0-9] \([0-9]\.[0-9]{3}\) '"$SPEED $DSPEED"'  text\.bin \(param=7\)\n' "-p7 adds the parameter and drops the header"
run "$VORN" -b2 -qq -i0 text.bin
assert_status 0
[ -s err.txt ] && fail "-qq should print nothing: $(cat err.txt)"

begin_test "-i0 measures about a millisecond per direction"
run timeout 60 "$VORN" -b1 -e4 -q -i0 text.bin
assert_status 0
[ "$(grep -c '^-[1-4] ' err.txt)" -eq 4 ] || fail "four result lines expected: $(cat err.txt)"

begin_test "-B below 32 is ignored, a real block size cuts the input"
csize() { sed -n 's/^-[0-9]* *\([0-9]*\) .*/\1/p' err.txt; }
run "$VORN" -b1 -q -i0 text.bin;       WHOLE=$(csize)
run "$VORN" -b1 -q -i0 -B16 text.bin;  B16=$(csize)
assert_stderr_has "0 KB blocks"
run "$VORN" -b1 -q -i0 -B1024 text.bin; B1K=$(csize)
assert_stderr_has "1 KB blocks"
[ -n "$WHOLE" ] && [ "$WHOLE" = "$B16" ] || fail "-B16 changed the result: $WHOLE vs $B16"
[ "$B1K" -gt "$WHOLE" ] || fail "147 independent 1 KiB frames should cost more than one: $B1K vs $WHOLE"

begin_test "-S benchmarks files separately"
run "$VORN" -b1 -q -i0 -S text.bin other.bin
assert_status 0
assert_stderr_has "bench 1.4.4 : input 150000 bytes"
assert_stderr_has "bench 1.4.4 : input $OTHER_SIZE bytes"
grep -qE '^-1 .*  text\.bin$' err.txt || fail "no line for text.bin"
grep -qE '^-1 .*  other\.bin$' err.txt || fail "no line for other.bin"
run "$VORN" -b1 -q -i0 text.bin other.bin
[ "$(grep -c '^-1 ' err.txt)" -eq 1 ] || fail "without -S the files are benchmarked together"
grep -qE '^-1 .*   2 files$' err.txt || fail "together they are named ' 2 files': $(cat err.txt)"
assert_stderr_has "input $((150000 + OTHER_SIZE)) bytes"
run "$VORN" -b1 -vv -i0 -S text.bin other.bin
assert_stderr_has "Benchmarking text.bin "
assert_stderr_has "Benchmarking other.bin "

begin_test "decompress-only on compressed files"
# A frame of 200 bytes in one raw block: magic, single-segment descriptor, 1-byte content
# size, block header (last, raw, 200), content.
printf 'x%.0s' $(seq 200) >c200
{ printf '\x28\xb5\x2f\xfd\x20\xc8\x41\x06\x00'; cat c200; } >a.vrn
cat a.vrn a.vrn >two.vrn
run "$VORN" -b3 -d -q -i0 a.vrn
assert_status 0
match_stderr 'bench 1\.4\.4 : input 209 bytes, 0 seconds, 0 KB blocks\n-3          209 \(0\.957\)   0\.00 MB\/s '"$DSPEED"'  a\.vrn\n' "decompress-only line"
run "$VORN" -b3 -d -q -i0 two.vrn a.vrn
assert_status 0
grep -qE '^-3          627 \(0\.957\)   0\.00 MB/s .*   2 files$' err.txt || fail "two files, three frames: $(cat err.txt)"
run "$VORN" -b3 -d -i0 a.vrn
match_stderr "$(level_block a.vrn '       200' 3)" "decompress-only progress shows the decoded size"
# A file that is not compressed has no size to decode to.
run "$VORN" -b3 -d -q -i0 c200
assert_stderr_has "Error 32 : Impossible to determine original size  "

begin_test "synthetic data when no file is named"
run "$VORN" -b1 -q -i0
assert_status 0
match_stderr 'bench 1\.4\.4 : input 10000000 bytes, 0 seconds, 0 KB blocks\n-1  [ 0-9]{10}[0-9] \([0-9]\.[0-9]{3}\) '"$SPEED $DSPEED"'  Synthetic 50%\n' "synthetic line"
run "$VORN" -b1 -q -i0 -P100
assert_stderr_has "  Synthetic 100%"
run "$VORN" -b1 -q -i0 -P7
assert_stderr_has "  Synthetic  7%"
run "$VORN" -b1 -i0
match_stderr "$(level_block 'Synthetic 50%' '  10000000' 1)" "synthetic progress"

begin_test "real-time priority and the level ceiling"
run "$VORN" -b1 -i0 --priority=rt other.bin
assert_status 0
assert_stderr_has "Note : switching to real-time priority "
run "$VORN" -b1 -i0 -q --priority=rt other.bin
grep -q "real-time" err.txt && fail "the priority note is a display-level-2 line"
run "$VORN" -b25 -q -i0 other.bin
grep -qE '^-22 ' err.txt || fail "level 25 is benchmarked as 22: $(cat err.txt)"

begin_test "errors"
run "$VORN" -b1 -q -i0 -D nowhere.dict text.bin
assert_stderr_has "error loading nowhere.dict : No such file or directory "
assert_stderr_has "Error 9 : benchmark aborted "
mkdir -p folder
run "$VORN" -b1 -i0 folder
assert_stderr_has "Ignoring folder directory...       "
assert_stderr_has "Error 12 : no data to bench "
run "$VORN" -b1 -i0 -qq folder
grep -q "Error" err.txt && fail "-qq hides benchmark errors too: $(cat err.txt)"

begin_test "a file larger than the memory is cut to what fits"
truncate -s 300M big.bin
# Sanitizer builds reserve more address space than the limit allows; they skip this part.
LIMITED_OK=$( (ulimit -v 700000 && "$VORN" -V >/dev/null 2>&1 && echo yes) 2>/dev/null )
if [ "$LIMITED_OK" = yes ]; then
  (ulimit -v 700000; exec "$VORN" -b1 -q -i0 big.bin) >out.txt 2>err.txt
  STATUS=$?
  assert_status 0
  grep -qE '^Not enough memory; testing [0-9]+ MB only\.\.\.$' err.txt || fail "no memory note: $(cat err.txt)"
  MB=$(sed -n 's/^Not enough memory; testing \([0-9]*\) MB.*/\1/p' err.txt)
  grep -qE "^bench 1\.4\.4 : input [0-9]+ bytes" err.txt || fail "no benchmark line"
  BYTES=$(sed -n 's/^bench 1\.4\.4 : input \([0-9]*\) bytes.*/\1/p' err.txt)
  [ "$((BYTES >> 20))" -eq "$MB" ] && [ "$BYTES" -lt $((300 << 20)) ] || fail "tested $BYTES bytes after a note of $MB MB"
else
  echo "skipped: this build cannot run under a memory limit" >&2
fi
rm -f big.bin

finish
