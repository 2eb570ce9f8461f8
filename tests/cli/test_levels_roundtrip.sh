#!/bin/bash
# test_levels_roundtrip.sh - every corpus file at the fast levels: compressed, decompressed by
# vorn -d to the same bytes, and compressed again to the same frame.
source "$(dirname "$0")/lib.sh"

# Under the sanitizers a prefix of each file keeps the run short.
limit=""
[ "${VORN_SANITIZED:-0}" = 1 ] && limit=2097152

have=0
for f in dickens nci ooffice xml; do
  [ -f "$CORPUS/$f" ] || continue
  have=1
  if [ -n "$limit" ]; then head -c "$limit" "$CORPUS/$f" >"$f"; else cp "$CORPUS/$f" "$f"; fi
done
[ "$have" = 1 ] || { echo "corpus missing: skipped"; exit 0; }

for level in --fast=131072 --fast=100 --fast=5 --fast=1 -1 -2; do
  begin_test "corpus round trip at $level"
  for f in dickens nci ooffice xml; do
    [ -f "$f" ] || continue
    run "$VORN" -q -f "$level" "$f" -o "$f.vrn"
    assert_status 0
    run "$VORN" -q -f -d "$f.vrn" -o "$f.back"
    assert_status 0
    assert_same "$f" "$f.back"
    run "$VORN" -q -f "$level" "$f" -o "$f.again.vrn"
    assert_status 0
    assert_same "$f.vrn" "$f.again.vrn"
    # Level 1 compresses every one of these files to well under 2/3 of its size.
    if [ "$level" = -1 ]; then
      [ $(( $(stat -c %s "$f.vrn") * 3 )) -lt $(( $(stat -c %s "$f") * 2 )) ] || fail "$f at -1 barely shrinks"
    fi
    rm -f "$f.vrn" "$f.again.vrn" "$f.back"
  done
done

finish
