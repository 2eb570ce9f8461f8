#!/bin/bash
# test_compress.sh - compression of files: output names, frames that decode, summary line,
# --rm/-k, --exclude-compressed, -o with several inputs, attributes, directories, refusals.
source "$(dirname "$0")/lib.sh"

# Byte n (from 0) of a file, in hex.
byte_at() { od -An -tx1 -j "$2" -N1 "$1" | tr -d ' \n'; }
# The four bytes every frame starts with.
magic_of() { od -An -tx1 -N4 "$1" | tr -d ' \n'; }

head -c 131072 /dev/urandom >r131072
head -c 131073 /dev/urandom >r131073
printf 'x' >one
: >empty
for f in dickens nci ooffice xml; do [ -f "$CORPUS/$f" ] && cp "$CORPUS/$f" "c_$f"; done

begin_test "round trip of real and boundary-sized files"
for f in empty one r131072 r131073 c_*; do
  [ -f "$f" ] || continue
  run "$VORN" -q "$f"
  assert_status 0
  assert_exists "$f"          # the source is kept by default
  [ "$(magic_of "$f.vrn")" = 28b52ffd ] || fail "$f.vrn does not start with the frame magic"
  run "$VORN" -q -d "$f.vrn" -o "$f.back"
  assert_status 0
  assert_same "$f" "$f.back"
done

begin_test "the frame header records the size of a regular file and a checksum by default"
d=$(( 0x$(byte_at r131073.vrn 4) ))
[ $(( (d >> 6) & 3 )) -ne 0 ] || [ $(( d & 0x20 )) -ne 0 ] || fail "content size not recorded (descriptor $d)"
[ $(( d & 4 )) -ne 0 ] || fail "checksum flag missing (descriptor $d)"
run "$VORN" -q --no-check -f r131073 -o nocheck.vrn
d=$(( 0x$(byte_at nocheck.vrn 4) ))
[ $(( d & 4 )) -eq 0 ] || fail "--no-check still writes a checksum (descriptor $d)"

begin_test "standard input has no known size: none is recorded"
"$VORN" -q -c <r131073 >piped.vrn 2>err.txt || fail "stdin compression failed: $(cat err.txt)"
d=$(( 0x$(byte_at piped.vrn 4) ))
[ $(( (d >> 6) & 3 )) -eq 0 ] && [ $(( d & 0x20 )) -eq 0 ] || fail "stdin frame claims a content size (descriptor $d)"
"$VORN" -q -d -c piped.vrn >piped.back 2>err.txt
assert_same r131073 piped.back

begin_test "summary line of one file"
cp one s1
run "$VORN" s1
assert_status 0
tr '\r' '\n' <err.txt | grep -Eq '^s1                   :[ 0-9.]+%   \(     1 => +[0-9]+ bytes, s1\.vrn\) $' ||
  fail "summary line not found in: $(tr '\r' '|' <err.txt)"

begin_test "an empty source gives one frame and a ratio against 1 byte"
cp empty e1
run "$VORN" e1
assert_status 0
size=$(stat -c %s e1.vrn)
tr '\r' '\n' <err.txt | grep -Eq "^e1                   : *$((size * 100))\\.00%   \\(     0 => +$size bytes, e1\\.vrn\\) $" ||
  fail "empty-source summary wrong: $(tr '\r' '|' <err.txt)"

begin_test "--rm deletes the source after success, -k keeps it"
cp one rm1; cp one rm2
run "$VORN" -q --rm rm1
assert_status 0; assert_absent rm1; assert_exists rm1.vrn
run "$VORN" -q --rm -k rm2
assert_status 0; assert_exists rm2
run "$VORN" -q -d rm1.vrn
assert_same one rm1

begin_test "--rm with -c deletes the source after writing to standard output"
cp one rmc
"$VORN" -q --rm -c rmc >rmc.out 2>err.txt
[ $? -eq 0 ] || fail "status $?"
assert_absent rmc
"$VORN" -q -d -c rmc.out >rmc.back; assert_same one rmc.back

begin_test "--rm never deletes when reading standard input"
"$VORN" -q --rm <one >stdin.vrn 2>err.txt || fail "stdin with --rm failed"
"$VORN" -q -d -c stdin.vrn >stdin.back; assert_same one stdin.back

begin_test "--exclude-compressed skips known suffixes, but not a name that is only a suffix"
for f in x.tgz x.tar.vrn x.gz x.txz x.qp7 .vrn plain.txt; do cp one "$f"; done
run "$VORN" -q --exclude-compressed x.tgz x.tar.vrn x.gz x.txz x.qp7 .vrn plain.txt
assert_status 0
for f in x.tgz x.tar.vrn x.gz x.txz x.qp7; do assert_absent "$f.vrn"; done
assert_exists .vrn.vrn
assert_exists plain.txt.vrn

begin_test "-o with several inputs: consecutive frames in one output, no attributes copied"
printf 'first\n' >la; printf 'second\n' >lb
chmod 640 la lb; touch -d '2001-02-03 04:05:06' la lb
run "$VORN" -q la lb -o both.vrn
assert_status 0
run "$VORN" -q -d both.vrn -o both.out
assert_status 0
[ "$(cat both.out)" = "$(printf 'first\nsecond')" ] || fail "both.out is '$(cat both.out)'"
[ "$(stat -c %Y both.vrn)" != "$(stat -c %Y la)" ] || fail "shared output took a source's time"

begin_test "a single result takes the source's modification time and permission bits"
printf 'attrs\n' >at; chmod 640 at; touch -d '2001-02-03 04:05:06' at
run "$VORN" -q at
assert_status 0
[ "$(stat -c %a at.vrn)" = 640 ] || fail "mode $(stat -c %a at.vrn)"
[ "$(stat -c %Y at.vrn)" = "$(stat -c %Y at)" ] || fail "mtime not copied"

begin_test "directories are ignored with a message and the others still go"
mkdir -p adir; cp one d_other
run "$VORN" -q adir d_other
assert_status 1
assert_stderr_has "vorn: adir is a directory -- ignored "
assert_exists d_other.vrn

begin_test "the dictionary cannot be an input"
cp one dictin
run "$VORN" -D dictin dictin
assert_status 1
assert_stderr_has "vorn: cannot use dictin as an input file and dictionary "
assert_absent dictin.vrn

begin_test "a missing source is a per-file failure"
run "$VORN" -q missing one
assert_status 1
assert_stderr_has "vorn: can't stat missing : "
assert_exists one.vrn

begin_test "--output-dir-flat places outputs in the directory by file name"
mkdir -p sub1 sub2 flat
printf 'a' >sub1/n1; printf 'b' >sub2/n2
run "$VORN" -q sub1/n1 sub2/n2 --output-dir-flat flat
assert_status 0
assert_exists flat/n1.vrn; assert_exists flat/n2.vrn

begin_test "--output-dir-flat with two inputs of the same name: second refused, collision reported"
mkdir -p ca cb flat2; printf 'a' >ca/x; printf 'b' >cb/x
run "$VORN" ca/x cb/x --output-dir-flat flat2
assert_status 1
assert_stderr_has "vorn: flat2/x.vrn already exists; not overwritten  "
assert_stderr_has "WARNING: Two files have same filename: x"

begin_test "only the own format can be written: refusals under other program names"
for alias in gzip xz lzma qp7; do ln -sf "$VORN" "./$alias"; done
for pair in "gzip:gzip:GZ:gz" "xz:xz/lzma:LZMA:xz" "lzma:xz/lzma:LZMA:lzma" "qp7:qp7:QP7:qp7"; do
  IFS=: read -r alias what macro sfx <<<"$pair"
  cp one "src_$alias"
  run "./$alias" "src_$alias"
  assert_status 20
  assert_stderr_has "vorn: src_$alias: file cannot be compressed as $what (vorn compiled without VORN_${macro}COMPRESS) -- ignored "
  assert_exists "src_$alias"              # the source survives, even where --rm is implied
  assert_absent "src_$alias.$sfx"         # and no empty output is left behind
done
# The refusal comes once the source is open: a missing source is that file's failure alone.
run ./gzip no_such_source
assert_status 1
assert_stderr_has "vorn: can't stat no_such_source : No such file or directory -- ignored "

finish
