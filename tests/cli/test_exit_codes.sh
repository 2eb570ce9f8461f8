#!/bin/bash
# test_exit_codes.sh - fatal errors of the file drivers end with their own status and message.
source "$(dirname "$0")/lib.sh"

printf 'hello\n' >small
head -c 400000 /dev/urandom >big
: >empty
"$VORN" -q -c small >small.vrn
"$VORN" -q -c big >big.vrn

begin_test "a window limit the decoder does not accept: fatal 11"
run "$VORN" -d -M1000 small.vrn -o x
assert_status 11
assert_stderr_has "error 11 : Parameter is out of bound"

begin_test "a short write of compressed data: fatal 25"
"$VORN" -q -c big >/dev/full 2>err.txt
STATUS=$?; assert_status 25
assert_stderr_has "error 25 : Write error : No space left on device (cannot write compressed block)"

begin_test "a short write of decoded data: fatal 70"
"$VORN" -q -d -c big.vrn >/dev/full 2>err.txt
STATUS=$?; assert_status 70
assert_stderr_has "error 70 : Write error : cannot write decoded block : "

begin_test "a source whose size changes while it is read: fatal 27, no partial output"
# Files under /proc are regular files that stat reports as empty but that do hold data.
if [ -r /proc/self/status ]; then
  run "$VORN" -q -f /proc/self/status -o grown.vrn
  assert_status 27
  assert_stderr_has "error 27 : Read error : Incomplete read : "
  assert_stderr_has " / 0 B"
  assert_absent grown.vrn
fi

begin_test "the shared output of a compressed list cannot be closed: fatal 29"
run "$VORN" -q small empty -o /dev/full
assert_status 29
assert_stderr_has "error 29 : Write error (No space left on device) : cannot properly close /dev/full"

begin_test "a single output that cannot be closed: result 1, not removed when not a regular file"
run "$VORN" -f small -o /dev/full
assert_status 1
assert_stderr_has "vorn: /dev/full: No space left on device "
assert_stderr_has "vorn: Refusing to remove non-regular file /dev/full "
assert_exists small

begin_test "the shared output of a decompression list cannot be opened: fatal 19"
run "$VORN" -d small.vrn small.vrn -o nodir/out
assert_status 19
assert_stderr_has "error 19 : cannot open nodir/out"

begin_test "the shared output of a decompression list cannot be closed: fatal 72"
run "$VORN" -q -d --no-sparse small.vrn small.vrn -o /dev/full
assert_status 72
assert_stderr_has "error 72 : Write error : No space left on device : cannot properly close output file"

begin_test "a shared compression output that cannot be opened is a plain failure"
run "$VORN" -q small empty -o nodir/out
assert_status 1

begin_test "per-file failures give 1"
run "$VORN" -q -d empty
assert_status 1
run "$VORN" -q -d missing.vrn
assert_status 1

finish
