#!/bin/bash
# test_sparse.sh - decoded zero runs become holes (block counts via stat), exact lengths,
# --no-sparse, standard output, forced sparse output into a pipe.
source "$(dirname "$0")/lib.sh"

blocks_kb() { echo $(( $(stat -c %b "$1") * $(stat -c %B "$1") / 1024 )); }

# Does this file system keep holes at all? If not, only lengths and contents are checked.
truncate -s 10M probe
HOLES=1
[ "$(blocks_kb probe)" -lt 1024 ] || HOLES=0
[ "$HOLES" -eq 1 ] || echo "note: no sparse files on this file system; block counts not checked" >&2

head -c 10485760 /dev/zero >zeros
"$VORN" -q zeros -o zeros.vrn || fail "compressing zeros"

begin_test "10 MB of zeros decode into a 10 MB file made of holes"
run "$VORN" -q -d zeros.vrn -o zeros.out
assert_status 0
[ "$(stat -c %s zeros.out)" = 10485760 ] || fail "size $(stat -c %s zeros.out)"
assert_same zeros zeros.out
[ "$HOLES" -eq 0 ] || [ "$(blocks_kb zeros.out)" -lt 1024 ] || fail "zeros.out occupies $(blocks_kb zeros.out) KB"

begin_test "--no-sparse writes every zero"
run "$VORN" -q -d --no-sparse zeros.vrn -o zeros.full
assert_status 0
assert_same zeros zeros.full
[ "$HOLES" -eq 0 ] || [ "$(blocks_kb zeros.full)" -ge 9216 ] || fail "zeros.full occupies only $(blocks_kb zeros.full) KB"

begin_test "output that ends with a zero run keeps its exact length"
{ head -c 1000 /dev/urandom; head -c 65536 /dev/zero; } >tailz
{ head -c 65536 /dev/zero; printf 'middle'; head -c 200000 /dev/zero; printf 'end'; head -c 7 /dev/zero; } >mixed
for f in tailz mixed; do
  "$VORN" -q "$f" -o "$f.vrn" || fail "compressing $f"
  run "$VORN" -q -d "$f.vrn" -o "$f.out"
  assert_status 0
  assert_same "$f" "$f.out"
done

begin_test "-c without --sparse writes every byte to standard output"
"$VORN" -q -d -c zeros.vrn >stdout.out 2>err.txt || fail "status $?"
assert_same zeros stdout.out
[ "$HOLES" -eq 0 ] || [ "$(blocks_kb stdout.out)" -ge 9216 ] || fail "stdout output has holes"

begin_test "--sparse forces holes on standard output when it is a file"
"$VORN" -q -d -c --sparse zeros.vrn >forced.out 2>err.txt || fail "status $?"
assert_same zeros forced.out
[ "$HOLES" -eq 0 ] || [ "$(blocks_kb forced.out)" -lt 1024 ] || fail "forced.out occupies $(blocks_kb forced.out) KB"

begin_test "--sparse into a pipe cannot seek: fatal 92"
"$VORN" -q -d -c --sparse tailz.vrn 2>err.txt | cat >/dev/null
st=${PIPESTATUS[0]}
[ "$st" -eq 92 ] || fail "status $st"
assert_stderr_has "error 92 : Sparse skip error ; try --no-sparse"

# Automatic sparse output only seeks in regular files: a named pipe or a device named with -o
# cannot seek and gets every byte, as standard output does.
begin_test "automatic sparse mode writes plainly into a named pipe or device"
mkfifo outpipe
cat outpipe >pipe.out &
reader=$!
run "$VORN" -q -d -f tailz.vrn -o outpipe
assert_status 0
wait "$reader"
assert_same tailz pipe.out
"$VORN" -q -d -f mixed.vrn -o /dev/stdout 2>err.txt | cat >dev.out
st=${PIPESTATUS[0]}
[ "$st" -eq 0 ] || fail "status $st ($(cat err.txt))"
assert_same mixed dev.out
rm -f outpipe

begin_test "test mode writes nothing"
ls -a | grep -v "\\.lst$" >before.lst
run "$VORN" -q -t zeros.vrn
assert_status 0
ls -a | grep -v "\\.lst$" >after.lst
cmp -s before.lst after.lst || fail "test mode created files: $(diff before.lst after.lst | tr '\n' ' ')"

finish
