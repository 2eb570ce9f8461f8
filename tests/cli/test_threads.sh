#!/bin/bash
# test_threads.sh - compression on worker threads: -T#, -T0, vornmt, --single-thread, -B#, --rsyncable;
# round trips of the corpus, the same output on every run and for any worker count, job cuts in the frame,
# long-distance matching across the input ring's wrap, dictionaries.
source "$(dirname "$0")/lib.sh"

# Sizes of the blocks of a one-frame file, one per line (read from the block headers).
block_sizes() {
  local f=$1 d pos h fcs wb did
  d=$(( 0x$(od -An -tx1 -j4 -N1 "$f" | tr -d ' \n') ))
  wb=1; [ $(( d & 0x20 )) -ne 0 ] && wb=0
  case $(( d >> 6 )) in 0) fcs=$(( (d & 0x20) ? 1 : 0 ));; 1) fcs=2;; 2) fcs=4;; 3) fcs=8;; esac
  case $(( d & 3 )) in 0) did=0;; 1) did=1;; 2) did=2;; 3) did=4;; esac
  pos=$(( 5 + wb + did + fcs ))
  while :; do
    h=$(od -An -tu4 -j"$pos" -N3 "$f" 2>/dev/null | tr -d ' \n')
    [ -n "$h" ] || { echo "truncated"; return; }
    local size=$(( h >> 3 )) type=$(( (h >> 1) & 3 ))
    echo "$size"
    pos=$(( pos + 3 + (type == 1 ? 1 : size) ))
    [ $(( h & 1 )) -eq 1 ] && break
  done
}

# The block sizes expected for jobs of the given input sizes (128 KiB blocks within each job).
blocks_for_jobs() {
  local j
  for j in "$@"; do
    [ "$j" -eq 0 ] && echo 0
    while [ "$j" -gt 0 ]; do
      if [ "$j" -gt 131072 ]; then echo 131072; j=$(( j - 131072 )); else echo "$j"; j=0; fi
    done
  done
}

for f in dickens nci ooffice xml; do [ -f "$CORPUS/$f" ] && cp "$CORPUS/$f" "c_$f"; done
head -c 3500000 /dev/urandom >rand
head -c 1048576 /dev/urandom >mib
head -c 1048577 /dev/urandom >mib1

begin_test "corpus round trips with workers"
for f in c_*; do
  [ -f "$f" ] || continue
  for opt in -T2 -T0 "-T3 -B1M" "-T2 --rsyncable" "-T4 -B1500000 -5"; do
    # shellcheck disable=SC2086
    run "$VORN" -q -f $opt "$f" -o "$f.vrn"
    assert_status 0
    run "$VORN" -q -d -f "$f.vrn" -o "$f.back"
    assert_status 0
    assert_same "$f" "$f.back"
  done
done

begin_test "vornmt compresses on all cores and round trips"
if [ -f c_xml ]; then
  run "$VORN_BIN_DIR/vornmt" -q -f c_xml -o mt.vrn
  assert_status 0
  run "$VORN" -q -d -f mt.vrn -o mt.back
  assert_same c_xml mt.back
fi

begin_test "standard input of unknown size through workers"
"$VORN" -q -T3 -c <rand >piped.vrn 2>err.txt || fail "stdin compression failed: $(cat err.txt)"
"$VORN" -q -d -c piped.vrn >piped.back 2>err.txt || fail "stdin frame does not decode: $(cat err.txt)"
assert_same rand piped.back

begin_test "the same settings give the same bytes on every run and for any worker count"
for f in c_dickens rand; do
  [ -f "$f" ] || continue
  "$VORN" -q -f -T2 -B1M "$f" -o a.vrn
  "$VORN" -q -f -T2 -B1M "$f" -o b.vrn
  assert_same a.vrn b.vrn
  # Jobs are cut by size, not by worker count.
  "$VORN" -q -f -T5 -B1M "$f" -o c.vrn
  assert_same a.vrn c.vrn
  "$VORN" -q -f -T1 -B1M "$f" -o d.vrn
  assert_same a.vrn d.vrn
done

begin_test "long-distance matching with workers across the wrap of the input ring"
# xml, 10 MB of noise, xml again: 20.7 MB pass through a ring of 16 MiB + 3 jobs of 1 MiB, and the
# second copy is found 15.3 MB back, so the long-match window spans the wrap.
if [ -f c_xml ]; then
  head -c 10000000 /dev/urandom >noise
  cat c_xml noise c_xml >far
  run "$VORN" -q -f -1 --single-thread c_xml -o xml1.vrn
  run "$VORN" -q -f -1 -T3 -B1M --long=24 far -o far_long.vrn
  assert_status 0
  run "$VORN" -q -f -1 -T3 -B1M --vorn=wlog=24 far -o far_plain.vrn
  run "$VORN" -q -d -f far_long.vrn -o far.back
  assert_status 0
  assert_same far far.back
  long=$(stat -c %s far_long.vrn); plain=$(stat -c %s far_plain.vrn); xmlc=$(stat -c %s xml1.vrn)
  [ $(( long + xmlc / 2 )) -lt "$plain" ] ||
    fail "-T3 --long=24 gives $long bytes, without long matches $plain, xml alone $xmlc"
  # The same from standard input, whose size is unknown.
  "$VORN" -q -1 -T3 -B1M --long=24 -c <far >far_pipe.vrn 2>err.txt || fail "piped --long failed: $(cat err.txt)"
  "$VORN" -q -d -c far_pipe.vrn >far_pipe.back 2>err.txt || fail "piped --long frame does not decode: $(cat err.txt)"
  assert_same far far_pipe.back
fi

begin_test "a dictionary with workers: the first job starts from it"
if [ -f c_xml ]; then
  head -c 110000 c_xml >rawdict
  tail -c 3000000 c_xml >xtail
  for opt in "-T2 -B1M" "-T4 -B1M --rsyncable"; do
    # shellcheck disable=SC2086
    run "$VORN" -q -f $opt -D rawdict xtail -o xtail.vrn
    assert_status 0
    run "$VORN" -q -d -f -D rawdict xtail.vrn -o xtail.back
    assert_status 0
    assert_same xtail xtail.back
    # Raw content carries no dictionary ID: without it the first job's references break.
    run "$VORN" -q -d -f xtail.vrn -o xtail.nodict
    [ "$STATUS" -ne 0 ] || fail "$opt: the frame decodes without its dictionary"
  done
fi

begin_test "-B sets the job size: a random file is cut into jobs of that size"
run "$VORN" -q -f -T2 -B1500000 rand -o jobs.vrn
assert_status 0
[ "$(block_sizes jobs.vrn)" = "$(blocks_for_jobs 1500000 1500000 500000)" ] ||
  fail "block layout: $(block_sizes jobs.vrn | tr '\n' ' ')"
# Below 1 MiB the job size is raised to 1 MiB.
run "$VORN" -q -f -T2 -B4096 rand -o small.vrn
[ "$(block_sizes small.vrn)" = "$(blocks_for_jobs 1048576 1048576 1048576 354272)" ] ||
  fail "block layout for -B4096: $(block_sizes small.vrn | tr '\n' ' ')"
run "$VORN" -q -d -f jobs.vrn -o jobs.back
assert_same rand jobs.back

begin_test "a file of exactly 1 MiB stays on the calling thread"
"$VORN" -q -f -T4 mib -o t4.vrn
"$VORN" -q -f --single-thread mib -o st.vrn
assert_same t4.vrn st.vrn
"$VORN" -q -f -T4 mib1 -o t4b.vrn
"$VORN" -q -d -f t4b.vrn -o mib1.back
assert_same mib1 mib1.back

begin_test "single-thread mode refuses rsyncable and warns about -B"
run "$VORN" --single-thread --rsyncable -f rand -o x.vrn
assert_status 1
assert_stderr_has "Rsyncable mode is not compatible with single thread mode"
run "$VORN" --single-thread -B1M -f rand -o x.vrn
assert_status 0
assert_stderr_has "Setting block size is useless in single-thread mode"

begin_test "rsyncable: equal tails compress to equal bytes after a shifted start"
# Deterministic high-entropy data (so the cut points are the same on every run).
seq 1 4000000 | gzip -1 -n >tail.bin
{ head -c 1234567 rand; cat tail.bin; } >r1
{ head -c 777 rand; cat tail.bin; } >r2
# Bytes at the end on which two files agree, counted in 64 KiB steps.
equal_tail() {
  local n s1 s2 step same=0
  s1=$(stat -c %s "$1"); s2=$(stat -c %s "$2"); n=$(( s1 < s2 ? s1 : s2 ))
  for step in $(seq 1 $(( n / 65536 ))); do
    cmp -s <(tail -c $(( step * 65536 )) "$1") <(tail -c $(( step * 65536 )) "$2") || break
    same=$(( step * 65536 ))
  done
  echo "$same"
}
"$VORN" -q -f -T2 -B1M --rsyncable --no-check r1 -o r1.vrn
"$VORN" -q -f -T2 -B1M --rsyncable --no-check r2 -o r2.vrn
# r2 is almost all tail: with rsyncable most of its compressed bytes end r1 as well.
same=$(equal_tail r1.vrn r2.vrn)
quarter=$(( $(stat -c %s r2.vrn) / 4 ))
[ "$same" -ge $(( 3 * quarter )) ] || fail "only $same bytes of equal tail with --rsyncable (of $(stat -c %s r2.vrn))"
"$VORN" -q -f -T2 -B1M --no-check r1 -o p1.vrn
"$VORN" -q -f -T2 -B1M --no-check r2 -o p2.vrn
same=$(equal_tail p1.vrn p2.vrn)
[ "$same" -lt "$quarter" ] || fail "$same bytes of equal tail without --rsyncable: the test shows nothing"
for f in r1 r2; do
  "$VORN" -q -d -f "$f.vrn" -o "$f.back"
  assert_same "$f" "$f.back"
done

finish
