#!/usr/bin/env bash
# test_cli_dispatch.sh - the front end's own lines before an operation runs, "--", and what happens
# when an operation is missing from the build (a message and a failure status, never success).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

BANNER='*** vorn command line interface 64-bits v1.4.4, by the vorn developers ***'
printf 'plain text\n' >in.txt

# An operation missing from this build must say so and fail.
check_unavailable() {
  if grep -q "is not available in this build" err.txt; then
    [ "$STATUS" -ne 0 ] || fail "an unavailable operation reported success"
    [ "$STATUS" -lt 128 ] || fail "crashed with status $STATUS"
    return 0
  fi
  return 1
}

begin_test "banner on stderr at display level 3"
run "$VORN" -v -c in.txt
[ "$(head -n 1 err.txt)" = "$BANNER" ] || fail "first stderr line: $(head -n 1 err.txt)"
grep -qF "$BANNER" out.txt && fail "banner went to stdout"
run "$VORN" -c in.txt
grep -qF "$BANNER" err.txt && fail "banner at display level 2"

begin_test "benchmark level range"
run "$VORN" -b1 -e3 -v -i0 in.txt
assert_stderr_has "Benchmarking levels from 1 to 3"
check_unavailable || assert_status 0
run "$VORN" -b5 -e3 -v -i0 in.txt
grep -q "Benchmarking levels" err.txt && fail "-b5 -e3 is a single level"
run "$VORN" -b30 -e40 -v -i0 in.txt
grep -q "Benchmarking levels" err.txt && fail "both ends are capped at 22"
run "$VORN" -b -S -vv -i0 in.txt
assert_stderr_has "Benchmarking in.txt "
run "$VORN" -b1 -e2 -i0
check_unavailable || assert_status 0

begin_test "-e without -b does not benchmark"
run "$VORN" -e3 -v -c in.txt
grep -q "Benchmarking" err.txt && fail "-e3 started a benchmark"

begin_test "operations missing from the build fail cleanly"
run "$VORN" --train in.txt
check_unavailable || [ "$STATUS" -ne 0 ] || fail "training one file cannot succeed"
run "$VORN" -l in.txt
check_unavailable || [ "$STATUS" -ne 0 ] || fail "listing a plain file cannot succeed"
run "$VORN" -d in.txt
check_unavailable || [ "$STATUS" -ne 0 ] || fail "decompressing a plain file cannot succeed"
run "$VORN" -t in.txt
check_unavailable || [ "$STATUS" -ne 0 ] || fail "testing a plain file cannot succeed"
run "$VORN" -c in.txt
check_unavailable || assert_status 0

begin_test "after -- every argument is a name"
run "$VORN" -c -- -h
grep -q "Usage" out.txt && fail "-h after -- was read as an option"
[ "$STATUS" -ne 0 ] || fail "a missing file named -h cannot succeed"
printf 'dash file\n' >./-V
run "$VORN" -c -- -V
grep -qF "$BANNER" out.txt && fail "-V after -- printed the version"

begin_test "single-thread notes"
run "$VORN" --single-thread -B1M -c in.txt
assert_stderr_has "Setting block size is useless in single-thread mode "
run "$VORN" --single-thread --vorn=ovlog=5 -c in.txt
assert_stderr_has "Setting overlapLog is useless in single-thread mode "

begin_test "adaptive and rsyncable need worker threads"
run "$VORN" --single-thread --adapt -c in.txt
assert_status 1
assert_stderr_has "vorn: error 1 : Adaptive mode is not compatible with single thread mode "
run "$VORN" --single-thread --rsyncable -c in.txt
assert_status 1
assert_stderr_has "vorn: error 1 : Rsyncable mode is not compatible with single thread mode "
run "$VORN" -T0 --adapt -c in.txt   # -T0 detects cores: workers exist
grep -q "not compatible" err.txt && fail "-T0 counts as workers"

# The rest needs the real compressor and decompressor.
run "$VORN" -c in.txt
if ! check_unavailable; then
  begin_test "round trips through the command line"
  cat in.txt | "$VORN" | "$VORN" -d >rt.txt
  assert_same in.txt rt.txt
  "$VORN" -q in.txt -o in.txt.vrn
  "$VORN_BIN_DIR/vorncat" in.txt.vrn >cat.txt
  assert_same in.txt cat.txt
  run "$VORN" -t in.txt.vrn
  assert_status 0
  rm -f in.txt.out
  run "$VORN_BIN_DIR/unvorn" in.txt.vrn -o in.txt.out
  assert_status 0
  assert_same in.txt in.txt.out
  cat in.txt | "$VORN" - | "$VORN_BIN_DIR/vorncat" >rt2.txt
  assert_same in.txt rt2.txt
fi

finish
