#!/bin/bash
# test_stdio.sh - standard input and output: pipes, -c, several inputs to stdout, the cat alias,
# pass-through of foreign data with -f, test mode on standard input.
source "$(dirname "$0")/lib.sh"

head -c 300000 /dev/urandom >data
printf 'plain text, not a frame\n' >plain

begin_test "pipe in, pipe out, both ways"
cat data | "$VORN" -q | "$VORN" -q -d >back 2>err.txt
assert_same data back

begin_test "-c writes the frame to stdout, keeps the source and the summary line"
"$VORN" -c data >data.out 2>err.txt || fail "status $?"
assert_exists data
assert_absent data.vrn
tr '\r' '\n' <err.txt | grep -Eq '^data                 :.*\(300000 => ' || fail "no summary with -c: $(tr '\r' '|' <err.txt)"
"$VORN" -q -d -c data.out >back; assert_same data back

# "-" after -o is the output (standard output), wherever it stands: read as standard input it
# would hand -o the next name, and overwrite a file meant as an input.
begin_test "-o - writes to standard output, and the file after it is an input"
head -c 50000 "$CORPUS/dickens" >victim
cp victim victim.keep
printf 'hello' | "$VORN" -q -f -o - victim >o1.vrn
assert_same victim.keep victim
"$VORN" -q -d -c o1.vrn >o1.back; assert_same victim o1.back
"$VORN" -q victim -o - >o2.vrn
"$VORN" -q -d -c o2.vrn >o2.back; assert_same victim o2.back
printf 'hello' | "$VORN" -q -o - >o3.vrn
[ "$("$VORN" -q -d -c o3.vrn)" = hello ] || fail "stdin to -o - did not round-trip"

begin_test "several inputs with -c become consecutive frames on stdout"
printf 'one\n' >f1; printf 'two\n' >f2
"$VORN" -q -c f1 f2 >f12.vrn 2>err.txt || fail "status $?"
[ "$("$VORN" -q -d -c f12.vrn)" = "$(printf 'one\ntwo')" ] || fail "concatenation wrong"

begin_test "decompressing to stdout from a file and from stdin"
"$VORN" -q -c data >d.vrn
run "$VORN" -q -d -c d.vrn
assert_status 0; assert_same data out.txt
run_stdin d.vrn "$VORN" -q -d
assert_status 0; assert_same data out.txt

begin_test "the cat alias decodes to stdout and passes other data through"
ln -sf "$VORN" ./vorncat
run ./vorncat d.vrn
assert_status 0; assert_same data out.txt
run ./vorncat plain
assert_status 0; assert_same plain out.txt
cat d.vrn plain >mixed
run ./vorncat mixed
assert_status 0
cat data plain >expect; assert_same expect out.txt

begin_test "foreign data to stdout: refused without -f, passed through with -f"
run "$VORN" -d -c plain
assert_status 1
assert_stderr_has "vorn: plain: unsupported format "
run "$VORN" -d -c -f plain
assert_status 0; assert_same plain out.txt
run_stdin plain "$VORN" -d -f
assert_status 0; assert_same plain out.txt

begin_test "pass-through applies only to standard output"
run "$VORN" -d -f plain -o plain.out
assert_status 1
assert_stderr_has "vorn: plain: unsupported format "
assert_absent plain.out

begin_test "test mode on standard input"
run_stdin d.vrn "$VORN" -t
assert_status 0
[ -s out.txt ] && fail "test mode wrote to stdout"
run_stdin plain "$VORN" -t
assert_status 1

finish
