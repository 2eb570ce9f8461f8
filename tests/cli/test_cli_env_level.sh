#!/usr/bin/env bash
# test_cli_env_level.sh - VORN_CLEVEL: accepted values, the two notes, and the level ceiling.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

printf 'some text to compress\n' >in.txt

begin_test "invalid values are ignored with a note"
for value in abc "" - 5x "3 " +K 1KiBx; do
  VORN_CLEVEL=$value run "$VORN" -V
  assert_status 0
  assert_stderr_is "Ignore environment variable setting VORN_CLEVEL=$value: not a valid integer value"
done
for value in 4294967290 99999999999 4194304K 4096M; do
  VORN_CLEVEL=$value run "$VORN" -V
  assert_status 0
  assert_stderr_is "Ignore environment variable setting VORN_CLEVEL=$value: numeric value too large"
done

begin_test "valid values are silent"
for value in 1 +5 -5 19 0 2K 1MiB 4294967289; do
  VORN_CLEVEL=$value run "$VORN" -V
  assert_status 0
  [ -s err.txt ] && fail "VORN_CLEVEL=$value: $(cat err.txt)"
done

begin_test "a level above the ceiling is reduced"
VORN_CLEVEL=25 run "$VORN" -c in.txt
assert_stderr_has "Warning : compression level higher than max, reduced to 19 "
VORN_CLEVEL=25 run "$VORN" --ultra -c in.txt
assert_stderr_has "Warning : compression level higher than max, reduced to 22 "
VORN_CLEVEL=+1K run "$VORN" -c in.txt
assert_stderr_has "reduced to 19 "
VORN_CLEVEL=4294967289 run "$VORN" -c in.txt  # beyond int: the top level, not a negative one
assert_stderr_has "reduced to 19 "
VORN_CLEVEL=19 run "$VORN" -c in.txt
grep -q "Warning : compression level" err.txt && fail "19 is within the ceiling"
VORN_CLEVEL=-3000000000 run "$VORN" -c in.txt
grep -q "Warning : compression level" err.txt && fail "a negative level is not reduced"

begin_test "options override the variable"
VORN_CLEVEL=25 run "$VORN" -5 -c in.txt
grep -q "Warning : compression level" err.txt && fail "-5 should override VORN_CLEVEL=25"
VORN_CLEVEL=25 run "$VORN" --fast -c in.txt
grep -q "Warning : compression level" err.txt && fail "--fast should override VORN_CLEVEL=25"
run "$VORN" -25 -c in.txt
assert_stderr_has "reduced to 19 "
run "$VORN" -q -25 -c in.txt
grep -q "Warning" err.txt && fail "-q hides the warning"

finish
