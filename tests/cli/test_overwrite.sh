#!/bin/bash
# test_overwrite.sh - existing destinations (prompt, refusal, -f), outputs that are inputs,
# and the shared output of a list that is one of its inputs.
source "$(dirname "$0")/lib.sh"

printf 'alpha\n' >a
printf 'bravo\n' >b
printf 'old\n' >a.vrn

begin_test "one file, existing output: the prompt, and any answer but y keeps it"
printf 'n\n' >answer
run_stdin answer "$VORN" a
assert_status 1
assert_stderr_has "vorn: a.vrn already exists; overwrite (y/N) ? "
assert_stderr_has "    not overwritten  "
[ "$(cat a.vrn)" = old ] || fail "a.vrn was changed"
: >answer
run_stdin answer "$VORN" a
assert_status 1
[ "$(cat a.vrn)" = old ] || fail "a.vrn was changed on end of input"

begin_test "answering a line that begins with y replaces it"
printf 'yes please\n' >answer
run_stdin answer "$VORN" a
assert_status 0
"$VORN" -q -d -c a.vrn >a.back; assert_same a a.back

begin_test "two inputs: no prompt, the existing one is refused and the next still goes"
printf 'old\n' >a.vrn; rm -f b.vrn
run "$VORN" a b
assert_status 1
assert_stderr_has "vorn: a.vrn already exists; not overwritten  "
grep -q "overwrite (y/N)" err.txt && fail "prompted with two inputs"
[ "$(cat a.vrn)" = old ] || fail "a.vrn was changed"
assert_exists b.vrn

begin_test "even at display level 0 the refusal is written"
run "$VORN" -q -q a
assert_status 1
assert_stderr_has "vorn: a.vrn already exists; not overwritten  "

begin_test "-f replaces without asking"
run "$VORN" -q -f a
assert_status 0
"$VORN" -q -d -c a.vrn >a.back; assert_same a a.back

begin_test "compressing a file onto itself is refused"
cp a self
run "$VORN" -f self -o self
assert_status 1
assert_stderr_has "vorn: Refusing to open an output file which will overwrite the input file "
assert_same a self

begin_test "decompressing a file onto itself is refused"
cp a.vrn selfd.vrn
run "$VORN" -d -f selfd.vrn -o selfd.vrn
assert_status 1
assert_stderr_has "vorn: Refusing to open an output file which will overwrite the input file "
cmp -s a.vrn selfd.vrn || fail "selfd.vrn was changed"

# Opening a list's shared output truncates it, so when one input is that very file the whole run
# is refused before the output is opened, even with -f: the input keeps its bytes, and no other
# input is compressed into it or removed.
begin_test "a list into -o OUT where OUT is an input is refused and OUT is kept"
cp a in1; cp b in2
run "$VORN" -f in1 in2 -o in1
assert_status 1
assert_stderr_has "vorn: Refusing to open an output file which will overwrite the input file "
assert_same a in1
assert_same b in2

begin_test "the refused list removes nothing with --rm"
cp a in3; cp b in4
run "$VORN" -f --rm in4 in3 -o in3
assert_status 1
assert_same a in3
assert_same b in4

begin_test "a decompression list into -o OUT where OUT is an input is refused and OUT is kept"
"$VORN" -q -c a >d1.vrn; "$VORN" -q -c b >d2.vrn
cp d1.vrn d1.keep
run "$VORN" -d -f d1.vrn d2.vrn -o d1.vrn
assert_status 1
assert_stderr_has "vorn: Refusing to open an output file which will overwrite the input file "
cmp -s d1.keep d1.vrn || fail "d1.vrn was changed"

begin_test "decompression: existing output refused in a list, replaced with -f"
"$VORN" -q -c a >e1.vrn; "$VORN" -q -c b >e2.vrn
printf 'keep\n' >e1
run "$VORN" -d e1.vrn e2.vrn
assert_status 1
assert_stderr_has "vorn: e1 already exists; not overwritten  "
[ "$(cat e1)" = keep ] || fail "e1 replaced"
assert_same b e2
run "$VORN" -q -d -f e1.vrn
assert_status 0
assert_same a e1

# The answer to the overwrite question is read from standard input; when standard input is the
# data being compressed or decoded, the question would take its answer from the data itself.
begin_test "standard input as the source: an existing output is refused, no byte of the data is taken"
printf 'yes, the data\n' >ydata
printf 'old\n' >y.vrn
run_stdin ydata "$VORN" -o y.vrn
assert_status 1
assert_stderr_has "vorn: y.vrn already exists; not overwritten  "
grep -q "overwrite (y/N)" err.txt && fail "asked the question on the data stream"
[ "$(cat y.vrn)" = old ] || fail "y.vrn was replaced"
run_stdin ydata "$VORN" -f -o y.vrn
assert_status 0
"$VORN" -q -d -c y.vrn >y.back; assert_same ydata y.back
"$VORN" -q -c ydata >yd.vrn
printf 'old\n' >yd
run_stdin yd.vrn "$VORN" -d -o yd
assert_status 1
assert_stderr_has "vorn: yd already exists; not overwritten  "
[ "$(cat yd)" = old ] || fail "yd was replaced"

begin_test "a list holding standard input into an existing -o OUT: refused without the question"
printf 'old\n' >ly.vrn
run_stdin ydata "$VORN" -v -v - a -o ly.vrn
assert_status 1
assert_stderr_has "vorn: ly.vrn already exists; not overwritten  "
grep -q "overwrite (y/N)" err.txt && fail "asked the question on the data stream"
[ "$(cat ly.vrn)" = old ] || fail "ly.vrn was replaced"
printf 'n\n' >answer
run_stdin answer "$VORN" -v -v a b -o ly.vrn
assert_stderr_has "vorn: ly.vrn already exists; overwrite (y/N) ? "

finish
