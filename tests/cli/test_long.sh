#!/bin/bash
# test_long.sh - long-distance matching: repeats far apart found with --long, frames that decode to
# the same bytes, windows beyond the default decoder limit opened with -M, --memory or --long=#.
source "$(dirname "$0")/lib.sh"

for f in dickens nci ooffice xml; do
  [ -f "$CORPUS/$f" ] || { echo "corpus missing: skipped"; exit 0; }
done

# Under the sanitizers shorter gaps and pieces keep the run short; the repeats stay beyond the
# regular levels' windows (2 MiB at level 3) either way.
gap=20000000 piece=100000000
if [ "${VORN_SANITIZED:-0}" = 1 ]; then gap=12000000 piece=2000000; fi

# xml, then `gap` bytes of nci, then xml again: the copy lies more than `gap` bytes back.
{ cat "$CORPUS/xml"; head -c "$gap" "$CORPUS/nci"; cat "$CORPUS/xml"; } >far
cp "$CORPUS/xml" xml
# The four corpus files one after the other, then the first one again.
for f in dickens nci ooffice xml dickens; do head -c "$piece" "$CORPUS/$f"; done >corpus4
head -c "$piece" "$CORPUS/dickens" >first

size_of() { stat -c %s "$1"; }

# compress_ok OUT OPTIONS... FILE: compresses FILE into OUT, checks the status.
compress_ok() {
  local out=$1; shift
  run "$VORN" -q -f "$@" -o "$out"
  assert_status 0
}
# roundtrip_ok FRAME ORIGINAL [OPTIONS...]: decompresses FRAME and compares it with ORIGINAL.
roundtrip_ok() {
  local frame=$1 orig=$2; shift 2
  run "$VORN" -q -f -d "$@" "$frame" -o "$frame.back"
  assert_status 0
  assert_same "$orig" "$frame.back"
  rm -f "$frame.back"
}

for level in -1 -3 --fast=5; do
  begin_test "--long at $level reaches the copy $gap bytes back"
  compress_ok xml.vrn "$level" --single-thread xml
  compress_ok plain.vrn "$level" --single-thread far
  compress_ok wide.vrn "$level" --single-thread --vorn=wlog=27 far
  compress_ok long.vrn "$level" --single-thread --long far
  roundtrip_ok long.vrn far
  xmlc=$(size_of xml.vrn) plain=$(size_of plain.vrn) wide=$(size_of wide.vrn) long=$(size_of long.vrn)
  # The second copy costs next to nothing with --long, about one more xml with the level's
  # window; the regular search alone, given the same window as --long, finds only part of it.
  [ $((long + xmlc * 3 / 4)) -lt "$plain" ] ||
    fail "$level: --long gives $long bytes, without $plain, xml alone $xmlc"
  [ $((long + xmlc / 8)) -lt "$wide" ] ||
    fail "$level: --long gives $long bytes, the same window without it $wide, xml alone $xmlc"
done

begin_test "--long compresses the same input to the same frame every time"
compress_ok again.vrn -3 --single-thread --long far
compress_ok long2.vrn -3 --single-thread --long far
assert_same again.vrn long2.vrn

begin_test "a long-distance window smaller than the distance misses the copy"
compress_ok xml.vrn -3 --single-thread xml
compress_ok long22.vrn -3 --single-thread --long=22 far
compress_ok long27.vrn -3 --single-thread --long far
roundtrip_ok long22.vrn far
[ $(( $(size_of long27.vrn) + $(size_of xml.vrn) / 2 )) -lt "$(size_of long22.vrn)" ] ||
  fail "--long=22 gives $(size_of long22.vrn) bytes, --long $(size_of long27.vrn), xml alone $(size_of xml.vrn)"

begin_test "--long with workers requested"
compress_ok xml.vrn -3 xml
compress_ok wide.vrn -3 -T2 --vorn=wlog=27 far
compress_ok longmt.vrn -3 -T2 --long far
roundtrip_ok longmt.vrn far
[ $(( $(size_of longmt.vrn) + $(size_of xml.vrn) / 8 )) -lt "$(size_of wide.vrn)" ] ||
  fail "-T2 --long gives $(size_of longmt.vrn) bytes, the same window without it $(size_of wide.vrn)"

begin_test "long-distance parameters given with --vorn="
compress_ok tuned.vrn -3 --single-thread --long --vorn=lhlog=22,lmml=32,lblog=2,lhrlog=5 far
roundtrip_ok tuned.vrn far
compress_ok wide.vrn -3 --single-thread --vorn=wlog=27 far
[ $(( $(size_of tuned.vrn) + $(size_of xml.vrn) / 8 )) -lt "$(size_of wide.vrn)" ] ||
  fail "tuned --long gives $(size_of tuned.vrn) bytes, the same window without it $(size_of wide.vrn)"

begin_test "the concatenated corpus with its first file again at the end"
compress_ok first.vrn -3 --single-thread first
compress_ok wide.vrn -3 --single-thread --vorn=wlog=27 corpus4
compress_ok long.vrn -3 --single-thread --long corpus4
roundtrip_ok long.vrn corpus4
[ $(( $(size_of long.vrn) + $(size_of first.vrn) * 3 / 4 )) -lt "$(size_of wide.vrn)" ] ||
  fail "corpus: --long gives $(size_of long.vrn) bytes, the same window without it $(size_of wide.vrn), first file $(size_of first.vrn)"
compress_ok long30.vrn -1 --single-thread --long=30 corpus4
roundtrip_ok long30.vrn corpus4

# From standard input the size is unknown and the window keeps its full size: with a window
# smaller than the stream, the context's input buffer wraps around many times.
begin_test "streams longer than their window"
for w in 20 23; do
  "$VORN" -q -c --single-thread --long=$w <far >s$w.vrn 2>err.txt || fail "stdin compression failed: $(cat err.txt)"
  roundtrip_ok s$w.vrn far --long=$w
done

# From standard input the size is unknown, so the frame keeps the full window of --long=#.
begin_test "a 2^28 window needs --long=28 or a memory limit to decompress"
"$VORN" -q -c --single-thread --long=28 <far >w28.vrn 2>err.txt || fail "stdin compression failed: $(cat err.txt)"
run "$VORN" -d -c w28.vrn
assert_status 1
assert_stderr_has "w28.vrn : Window size larger than maximum : 268435456 > 134217728"
assert_stderr_has "w28.vrn : Use --long=28 or --memory=256MB"
roundtrip_ok w28.vrn far --long=28
roundtrip_ok w28.vrn far -M256MB
roundtrip_ok w28.vrn far --memory=268435456
run "$VORN" -q -t --long=28 w28.vrn
assert_status 0

begin_test "a 2^30 window opens only with a limit of 2^30"
"$VORN" -q -c --single-thread --long=30 <far >w30.vrn 2>err.txt || fail "stdin compression failed: $(cat err.txt)"
roundtrip_ok w30.vrn far --long=30
roundtrip_ok w30.vrn far --memory=1024MB
run "$VORN" -d -c --long=29 w30.vrn
assert_status 1
assert_stderr_has "w30.vrn : Window size larger than maximum : 1073741824 > 536870912"
assert_stderr_has "w30.vrn : Use --long=30 or --memory=1024MB"

finish
