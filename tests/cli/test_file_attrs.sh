#!/usr/bin/env bash
# test_file_attrs.sh - results carry their source's time, mode and owner; Ctrl-C removes a partial output.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

begin_test "compressed file takes the source's modification time and mode"
printf 'some content to compress\n%.0s' {1..50} > src.txt
chmod 640 src.txt
touch -m -d '2001-02-03 04:05:06.789' src.txt
run "$VORN" -q src.txt
assert_status 0
assert_exists src.txt.vrn
[ "$(stat -c %Y src.txt.vrn)" = "$(stat -c %Y src.txt)" ] || fail "mtime $(stat -c %y src.txt.vrn)"
[ "$(stat -c %y src.txt.vrn | cut -d. -f2 | cut -c1-9)" = "000000000" ] || fail "mtime not whole seconds"
[ "$(stat -c %a src.txt.vrn)" = "640" ] || fail "mode $(stat -c %a src.txt.vrn)"
[ "$(stat -c %u:%g src.txt.vrn)" = "$(stat -c %u:%g src.txt)" ] || fail "owner"

begin_test "decompressed file takes the compressed file's attributes"
rm -f src.txt
chmod 604 src.txt.vrn
run "$VORN" -d -q src.txt.vrn
assert_status 0
[ "$(stat -c %a src.txt)" = "604" ] || fail "mode $(stat -c %a src.txt)"
[ "$(stat -c %Y src.txt)" = "$(stat -c %Y src.txt.vrn)" ] || fail "mtime"

begin_test "an interrupt removes the partial output and exits with 2"
mkfifo feed
# The writer keeps the pipe open, so vorn waits for input with its output already created.
( exec 3>feed; printf 'partial data'; sleep 30 ) > feed &
writer=$!
"$VORN" -q - -o partial.vrn < feed 2>err.txt &
pid=$!
for _ in $(seq 100); do [ -e partial.vrn ] && break; sleep 0.05; done
assert_exists partial.vrn
kill -INT "$pid"
wait "$pid"; STATUS=$?
kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null
assert_status 2
assert_absent partial.vrn

begin_test "an interrupt while writing to standard output deletes nothing"
touch keep.vrn
( exec 3>feed; sleep 30 ) > feed &
writer=$!
"$VORN" -q -c - < feed > keep.vrn 2>/dev/null &
pid=$!
sleep 0.3
kill -INT "$pid"
wait "$pid"
kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null
assert_exists keep.vrn

finish
