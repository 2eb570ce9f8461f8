#!/bin/bash
# test_decompress.sh - decompression and testing: hand-built frames, concatenation, stray bytes,
# foreign formats, window advice, output names, --rm, test mode and corrupt data.
source "$(dirname "$0")/lib.sh"

# hexfile NAME HEX...: writes the bytes given in hex.
hexfile() { local name=$1; shift; printf '%s' "$*" | tr -d ' \n' | xxd -r -p >"$name"; }

# Single segment, content size 5, checksum, one raw last block holding "hello".
HELLO="28 B5 2F FD 24 05 29 00 00 68 65 6C 6C 6F A3 6D 9F 88"
# A skippable frame of 4 bytes of user data.
SKIP="50 2A 4D 18 04 00 00 00 61 62 63 64"

begin_test "a hand-built frame decodes, with the summary line"
hexfile hello.vrn "$HELLO"
run "$VORN" -d hello.vrn
assert_status 0
[ "$(cat hello)" = hello ] || fail "decoded '$(cat hello)'"
tr '\r' '\n' <err.txt | grep -qx 'hello.vrn           : 5 bytes ' || fail "summary: $(tr '\r' '|' <err.txt)"

begin_test "a skippable frame contributes nothing"
hexfile skip.vrn "$SKIP $HELLO $SKIP"
run "$VORN" -q -d skip.vrn
assert_status 0
[ "$(cat skip)" = hello ] || fail "decoded '$(cat skip)'"

begin_test "two concatenated frames decode into one output and the summary counts both"
hexfile two.vrn "$HELLO $HELLO"
run "$VORN" -d two.vrn
assert_status 0
[ "$(cat two)" = hellohello ] || fail "decoded '$(cat two)'"
tr '\r' '\n' <err.txt | grep -qx 'two.vrn             : 10 bytes ' || fail "summary: $(tr '\r' '|' <err.txt)"

begin_test "an empty input: unexpected end of file, no output left"
: >empty.vrn
run "$VORN" -d empty.vrn
assert_status 1
assert_stderr_has "vorn: empty.vrn: unexpected end of file "
assert_absent empty

begin_test "inputs of 1 to 3 bytes: unknown header"
for n in 1 2 3; do
  head -c "$n" hello.vrn >short$n.vrn
  run "$VORN" -d short$n.vrn
  assert_status 1
  assert_stderr_has "vorn: short$n.vrn: unknown header "
  assert_absent short$n
done

begin_test "a frame and 2 stray bytes: unknown header, output deleted, also with -f -c"
hexfile stray2.vrn "$HELLO 00 01"
run "$VORN" -d stray2.vrn
assert_status 1
assert_stderr_has "vorn: stray2.vrn: unknown header "
assert_absent stray2
run "$VORN" -d -f -c stray2.vrn
assert_status 1
assert_stderr_has "vorn: stray2.vrn: unknown header "

begin_test "a frame and 4 stray bytes: unsupported format, passed through with -f to stdout"
hexfile stray4.vrn "$HELLO 41 42 43 44 45"
run "$VORN" -d stray4.vrn
assert_status 1
assert_stderr_has "vorn: stray4.vrn: unsupported format "
assert_absent stray4
run "$VORN" -d -f -c stray4.vrn
assert_status 0
assert_stdout_is "helloABCDE"

begin_test "foreign formats are recognised by their magic and refused, even with -f -c"
printf 'some text\n' >plain
gzip -c plain >g.vrn
hexfile x.vrn "FD 37 7A 58 5A 00 00 04"
hexfile l.vrn "5D 00 00 80 00 FF FF FF"
hexfile q.vrn "04 22 4D 18 64 40 A7 00"
for pair in "g:gzip file cannot be uncompressed (vorn compiled without HAVE_ZLIB)" \
            "x:xz/lzma file cannot be uncompressed (vorn compiled without HAVE_LZMA)" \
            "l:xz/lzma file cannot be uncompressed (vorn compiled without HAVE_LZMA)" \
            "q:qp7 file cannot be uncompressed (vorn compiled without HAVE_QP7)"; do
  f=${pair%%:*}; msg=${pair#*:}
  run "$VORN" -d "$f.vrn"
  assert_status 1
  assert_stderr_has "vorn: $f.vrn: $msg -- ignored "
  assert_absent "$f"
  run "$VORN" -d -f -c "$f.vrn"
  assert_status 1
  assert_stderr_has "vorn: $f.vrn: $msg -- ignored "
  [ -s out.txt ] && fail "$f.vrn was passed through"
done

begin_test "a 256 MB window under the default limit: the size line and the advice"
# No checksum, no size, window descriptor 0x90 (log 28), one empty raw last block.
hexfile big.vrn "28 B5 2F FD 00 90 01 00 00"
run "$VORN" -d big.vrn
assert_status 1
assert_stderr_has "big.vrn : Decoding error (36) : Frame requires too much memory for decoding "
assert_stderr_has "big.vrn : Window size larger than maximum : 268435456 > 134217728"
assert_stderr_has "big.vrn : Use --long=28 or --memory=256MB"
assert_absent big
run "$VORN" -q -d -M268435456 big.vrn -o big.out
assert_status 0

begin_test "a window log above 30 cannot be allowed at all"
hexfile huge.vrn "28 B5 2F FD 00 A8 01 00 00"
run "$VORN" -d huge.vrn
assert_status 1
assert_stderr_has "huge.vrn : Window log larger than VORN_WINDOWLOG_MAX=30; not supported"

begin_test "long source names are cut to their last 20 characters in frame messages"
cp big.vrn abcdefghijklmnopqrstuvwxyz.vrn
run "$VORN" -d abcdefghijklmnopqrstuvwxyz.vrn
assert_status 1
grep -q "^klmnopqrstuvwxyz.vrn : Window size larger than maximum" err.txt ||
  fail "display name is not the last 20 characters: $(cat err.txt)"

begin_test "output names: .vrn removed, .tvrn becomes .tar, others refused"
cp hello.vrn arch.tvrn; cp hello.vrn nosfx.txt; cp hello.vrn .vrn
run "$VORN" -q -d arch.tvrn
assert_status 0
[ "$(cat arch.tar)" = hello ] || fail "arch.tar missing or wrong"
for f in nosfx.txt .vrn; do
  run "$VORN" -d "$f"
  assert_status 1
  assert_stderr_has "vorn: $f: unknown suffix (.vrn/.tvrn expected). Can't derive the output file name. Specify it with -o dstFileName. Ignoring."
done

begin_test "a list goes on after a failing input"
cp hello.vrn ok1.vrn; cp hello.vrn ok2.vrn
run "$VORN" -d ok1.vrn nosfx.txt empty.vrn ok2.vrn
assert_status 1
[ "$(cat ok1)" = hello ] && [ "$(cat ok2)" = hello ] || fail "good inputs of the list not decoded"

begin_test "a corrupt frame fails, deletes its output and keeps the source with --rm"
hexfile bad.vrn "28 B5 2F FD 24 05 29 00 00 68 65 6C 6C 6F A3 6D 9F 89"
run "$VORN" -d --rm bad.vrn
assert_status 1
assert_stderr_has "bad.vrn : Decoding error (36) : Restored data doesn't match checksum "
assert_absent bad
assert_exists bad.vrn

begin_test "a truncated frame: premature end"
head -c 12 hello.vrn >cut.vrn
run "$VORN" -d cut.vrn
assert_status 1
assert_stderr_has "cut.vrn : Read error (39) : premature end "
assert_absent cut

begin_test "--rm deletes the source after success"
cp hello.vrn rmd.vrn
run "$VORN" -q -d --rm rmd.vrn
assert_status 0
assert_absent rmd.vrn
[ "$(cat rmd)" = hello ] || fail "rmd wrong"

begin_test "test mode writes nothing, never deletes, still reports corrupt frames"
cp hello.vrn t1.vrn
run "$VORN" -t --rm t1.vrn
assert_status 0
assert_exists t1.vrn; assert_absent t1
tr '\r' '\n' <err.txt | grep -qx 't1.vrn              : 5 bytes ' || fail "test summary: $(tr '\r' '|' <err.txt)"
run "$VORN" -t bad.vrn
assert_status 1
assert_stderr_has "Restored data doesn't match checksum"
run "$VORN" -q -t t1.vrn bad.vrn
assert_status 1

begin_test "the decoded result takes the source's modification time and mode"
cp hello.vrn at.vrn; chmod 640 at.vrn; touch -d '2001-02-03 04:05:06' at.vrn
run "$VORN" -q -d at.vrn
assert_status 0
[ "$(stat -c %a at)" = 640 ] || fail "mode $(stat -c %a at)"
[ "$(stat -c %Y at)" = "$(stat -c %Y at.vrn)" ] || fail "mtime not copied"

begin_test "--output-dir-flat places the decoded files in the directory"
mkdir -p od sub; cp hello.vrn sub/o1.vrn; cp hello.vrn sub/o2.tvrn
run "$VORN" -q -d sub/o1.vrn sub/o2.tvrn --output-dir-flat od
assert_status 0
[ "$(cat od/o1)" = hello ] && [ "$(cat od/o2.tar)" = hello ] || fail "outputs not in od/"

finish
