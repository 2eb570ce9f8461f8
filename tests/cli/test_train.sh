#!/usr/bin/env bash
# test_train.sh - dictionary training from corpus slices: the three trainers, dictionaries used
# with -D, the driver's warnings, errors and exit codes.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ -r "$CORPUS/dickens" ] || { echo "corpus missing: skipped"; exit 0; }

# Training material: 2 MB of text; 60 unseen 2 KB samples to compress.
head -c 2000000 "$CORPUS/dickens" > text
mkdir probes
tail -c 122880 "$CORPUS/dickens" | split -b 2048 - probes/p_
# 40 files of 2 KB, one sample each.
mkdir files
head -c 81920 "$CORPUS/xml" | split -b 2048 - files/f_

magic_of() { od -An -tx1 -N4 "$1" | tr -d ' \n'; }
id_of() { od -An -tx1 -j4 -N4 "$1" | tr -d ' \n'; }
total_with() {  # total compressed size of the probes, with dictionary $1 (or none)
  local t=0 n f
  for f in probes/p_*; do
    if [ -n "$1" ]; then n=$("$VORN" -q -c -D "$1" "$f" | wc -c); else n=$("$VORN" -q -c "$f" | wc -c); fi
    t=$((t + n))
  done
  echo "$t"
}
plain=$(total_with "")

for algo in --train --train-legacy "--train-cover=k=200,d=8" "--train-fastcover=k=200,d=8,accel=2"; do
  begin_test "$algo on chunks"
  rm -f dict
  run "$VORN" "$algo" -B2048 --maxdict=16384 text -o dict
  assert_status 0
  assert_stderr_has "Save dictionary of size 16384 into file dict "
  [ "$(magic_of dict)" = 37a430ec ] || fail "magic is $(magic_of dict)"
  [ "$(stat -c %s dict)" -eq 16384 ] || fail "size $(stat -c %s dict)"
  with=$(total_with dict)
  [ "$with" -lt $((plain * 19 / 20)) ] || fail "probes: $with with the dictionary, $plain without"
  "$VORN" -q -c -D dict probes/p_aa | "$VORN" -q -d -c -D dict > back
  assert_same back probes/p_aa
done

begin_test "default search prints its parameters"
run "$VORN" --train -B2048 --maxdict=8192 text -o dict
assert_status 0
assert_stderr_has "k="
assert_stderr_has "d=8"
assert_stderr_has "f=20"
assert_stderr_has "steps=4"
assert_stderr_has "split=75"
assert_stderr_has "accel=1"

begin_test "same input, same dictionary"
"$VORN" -q --train-fastcover=k=100,d=6 files/f_* -o d1
"$VORN" -q --train-fastcover=k=100,d=6 files/f_* -o d2
assert_same d1 d2
"$VORN" -q --train-legacy -B1024 text -o l1
"$VORN" -q --train-legacy -B1024 text -o l2
assert_same l1 l2

begin_test "dictionary ID"
run "$VORN" --train-legacy -B2048 --maxdict=8192 --dictID=7 text -o dict
assert_status 0
[ "$(id_of dict)" = 07000000 ] || fail "ID bytes $(id_of dict)"

begin_test "too few samples"
run "$VORN" --train files/f_aa files/f_ab files/f_ac files/f_ad -o dict
assert_status 14
assert_stderr_has "!  Warning : nb of samples too low for proper processing ! "
assert_stderr_has "!  Please provide _one file per sample_. "
assert_stderr_has "!  Alternatively, split files into fixed-size blocks representative of samples, with -B# "
assert_stderr_has "Error 14 : nb of samples too low"
head -c 1048576 "$CORPUS/nci" > mib
run "$VORN" --train mib -o dict
assert_status 14
assert_stderr_has "Error 14 : nb of samples too low"

begin_test "very large chunks"
head -c 2097152 "$CORPUS/nci" > twomib
run "$VORN" -vv --train-legacy -B300000 twomib -o dict
assert_stderr_has "!  Warning : some sample(s) are very large "
assert_stderr_has "!  As a consequence, only the first 131072 bytes of each sample are loaded "
assert_stderr_has "Preparing to load : 896 KB "
assert_stderr_has "loaded : 896 KB "
head -c 262144 twomib > quarter
run "$VORN" --train-legacy quarter quarter quarter quarter quarter -o dict
if grep -qF "very large" err.txt; then fail "warned about whole files"; fi

begin_test "small sample set"
run "$VORN" --train-legacy files/f_a* files/f_b* -o dict
assert_stderr_has "!  Warning : data size of samples too small for target dictionary size "
assert_stderr_has "!  Samples should be about 100x larger than target dictionary size "

begin_test "training failure"
run "$VORN" --train --maxdict=255 -B2048 text -o dict
assert_status 1
assert_stderr_has "dictionary training failed : Destination buffer is too small "
run "$VORN" --train-fastcover=k=200,d=7 -B2048 text -o dict
assert_status 1
assert_stderr_has "FASTCOVER parameters incorrect"
assert_stderr_has "dictionary training failed : Parameter is out of bound "
# The search sizes its table of 2^f counters before any trial checks f.
run "$VORN" --train-fastcover=f=64,d=8 -B2048 text -o dict
assert_status 1
assert_stderr_has "Failed to initialize context"
assert_stderr_has "dictionary training failed : Parameter is out of bound "

begin_test "unwritable output"
run "$VORN" --train-fastcover=k=200,d=8 -B2048 --maxdict=4096 text -o nodir/dict
assert_status 3
assert_stderr_has "Error 3 : cannot open nodir/dict "

begin_test "missing sample file"
run "$VORN" --train files/f_a* nothing-here -o dict
assert_status 10
assert_stderr_has "Error 10 : vorn: dictBuilder: nothing-here No such file or directory "

finish
