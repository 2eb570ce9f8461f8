#!/usr/bin/env bash
# test_all_levels - every level from 1 to 22 (20-22 with --ultra), on inputs of each source-size
# class, decodes to the original bytes; the same input and level give the same bytes.
. "$(dirname "$0")/lib.sh"

sizes="1024 10240 102400 204800 1048576"
[ "${VORN_SANITIZED:-0}" = 1 ] && sizes="1024 10240 102400 204800"
# Mixed real data: text, database, binary and XML slices.
for f in dickens nci ooffice xml; do head -c 300000 "$CORPUS/$f"; done > mixed
for s in $sizes; do head -c "$s" mixed > "in.$s"; done

for level in $(seq 1 22); do
  flags="-$level"; [ "$level" -ge 20 ] && flags="--ultra -$level"
  begin_test "level $level round trips at every size class"
  for s in $sizes; do
    run "$VORN" -q -f $flags "in.$s" -o "c.$s.vrn"
    assert_status 0
    run "$VORN" -q -d -f "c.$s.vrn" -o "out.$s"
    assert_status 0
    assert_same "in.$s" "out.$s"
  done
  begin_test "level $level is deterministic"
  last=${sizes##* }
  run "$VORN" -q -f $flags "in.$last" -o again.vrn
  assert_same "c.$last.vrn" again.vrn
done

begin_test "levels above 19 need --ultra"
run "$VORN" -q -f -22 in.1024 -o capped.vrn
assert_status 0
run "$VORN" -q -f -19 in.1024 -o nineteen.vrn
assert_same capped.vrn nineteen.vrn

finish
