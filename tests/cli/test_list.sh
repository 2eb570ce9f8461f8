#!/usr/bin/env bash
# test_list.sh - `vorn -l` over hand-made frames: table, verbose block, totals, refusals and outcomes.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

HEADER='Frames  Skips  Compressed  Uncompressed  Ratio  Check  Filename'
RULE='----------------------------------------------------------------- '
NOSIZE='                       '   # 23 blanks where size and ratio would stand

# 18 bytes: single-segment header with size 5 and checksum flag, raw last block "hello", checksum
# (the listing never verifies it).
printf '\x28\xb5\x2f\xfd\x24\x05\x29\x00\x00hello\x00\x00\x00\x00' > hello.vrn
# 12 bytes: no content size (2 MiB window), raw last block "abc", no checksum.
printf '\x28\xb5\x2f\xfd\x00\x58\x19\x00\x00abc' > nosize.vrn
# A skippable frame of 10 bytes between two copies of hello: 54 bytes.
{ cat hello.vrn; printf '\x5f\x2a\x4d\x18\x0a\x00\x00\x000123456789'; cat hello.vrn; } > multi.vrn
printf 'abc' > three
: > empty
# Frame of 200 declared bytes in two raw blocks of 100, checksum: 220 bytes; cut inside the last block.
{ printf '\x28\xb5\x2f\xfd\x84\x58\xc8\x00\x00\x00\x20\x03\x00'; head -c 100 /dev/zero;
  printf '\x21\x03\x00'; head -c 100 /dev/zero; printf '\x00\x00\x00\x00'; } > whole.vrn
head -c 170 whole.vrn > cut-last.vrn
head -c 50 whole.vrn > cut-early.vrn
{ cat hello.vrn; printf '0123456789'; } > garbage.vrn

begin_test "one file"
run "$VORN" -l hello.vrn
assert_status 0
assert_stdout_is "$HEADER\n     1      0     0.02 KB       0.00 KB  0.278   QK64  hello.vrn"
assert_stderr_is ""

begin_test "skippable frames and totals"
run "$VORN" -l multi.vrn hello.vrn
assert_status 0
assert_stdout_is "$HEADER
     3      1     0.05 KB       0.01 KB  0.185   QK64  multi.vrn
     1      0     0.02 KB       0.00 KB  0.278   QK64  hello.vrn
$RULE
     4      1     0.07 KB       0.01 KB  0.208   QK64  2 files"

begin_test "unknown size: short line and short totals, empty check column"
run "$VORN" -l hello.vrn nosize.vrn
assert_status 0
assert_stdout_is "$HEADER
     1      0     0.02 KB       0.00 KB  0.278   QK64  hello.vrn
     1      0     0.01 KB$NOSIZE None  nosize.vrn
$RULE
     2      0     0.03 KB$NOSIZE       2 files"

begin_test "verbose block, no totals"
run "$VORN" -l -v multi.vrn nosize.vrn
assert_status 0
assert_stdout_is "multi.vrn 
# Vornpack Frames: 2
# Skippable Frames: 1
Window Size: 0.00 KB (5 B)
Compressed Size: 0.05 KB (54 B)
Decompressed Size: 0.01 KB (10 B)
Ratio: 0.1852
Check: QK64

nosize.vrn 
# Vornpack Frames: 1
Window Size: 2048.00 KB (2097152 B)
Compressed Size: 0.01 KB (12 B)
Check: None
"

begin_test "short and empty files are not compressed"
for f in three empty; do
  run "$VORN" -l "$f"
  assert_status 1
  assert_stderr_is "Error: reached end of file with incomplete frame "
  assert_stdout_is "$HEADER\nFile \"$f\" not compressed by vorn "
done

begin_test "garbage after a frame: not compressed, not added"
run "$VORN" -l garbage.vrn hello.vrn
assert_status 1
assert_stderr_is ""
assert_stdout_is "$HEADER
File \"garbage.vrn\" not compressed by vorn 
     1      0     0.02 KB       0.00 KB  0.278   QK64  hello.vrn
$RULE
     1      0     0.02 KB       0.00 KB  0.278   QK64  1 files"

begin_test "cut inside the last block: truncated"
run "$VORN" -l cut-last.vrn
assert_status 1
assert_stderr_is "Error: seeked to position 220, which is beyond file size of 170\n "
assert_stdout_is "$HEADER\nFile \"cut-last.vrn\" is truncated "

begin_test "cut inside an earlier block: parse error, still shown"
run "$VORN" -l cut-early.vrn
assert_status 1
assert_stderr_is "Error while reading block header \nError while parsing \"cut-early.vrn\" "
assert_stdout_is "$HEADER\n     0      0     0.05 KB       0.20 KB  4.000   None  cut-early.vrn"

begin_test "not a file"
mkdir -p adir
run "$VORN" -l adir missing.vrn
assert_status 1
assert_stderr_has "Error : adir is not a file "
assert_stderr_has "Error : missing.vrn is not a file "

begin_test "standard input is refused"
run "$VORN" -l -
assert_status 1
assert_stderr_is "vorn: --list does not support reading from standard input "
run_stdin hello.vrn "$VORN" -l
assert_status 1
assert_stderr_is "vorn: --list does not support reading from standard input \nNo files given "

begin_test "-q does not silence the listing's messages"
run "$VORN" -q -l three
assert_status 1
assert_stderr_is "Error: reached end of file with incomplete frame "

finish
