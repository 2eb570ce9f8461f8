#!/bin/bash
# test_dict.sh - compression and decompression with -D: raw-content and dictionary-format
# dictionaries, the dictionary ID in the frame header, --no-dictID, wrong or missing dictionaries.
source "$(dirname "$0")/lib.sh"

# hexfile NAME HEX...: writes the bytes given in hex.
hexfile() { local name=$1; shift; printf '%s' "$*" | tr -d ' \n' | xxd -r -p >"$name"; }
byte_at() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' \n'; }
# The dictionary ID a frame header carries (0 when it has no ID field).
dict_id_of() {
  local d code pos n id=0 i
  d=$(byte_at "$1" 4)
  code=$(( d & 3 ))
  pos=$(( (d & 0x20) ? 5 : 6 ))
  case $code in 0) n=0 ;; 1) n=1 ;; 2) n=2 ;; 3) n=4 ;; esac
  for (( i = n - 1; i >= 0; i-- )); do id=$(( id * 256 + $(byte_at "$1" $(( pos + i ))) )); done
  echo "$id"
}

# Inputs that share most of their strings with the dictionaries' content.
words="alpha bravo charlie delta echo foxtrot golf hotel india juliett kilo lima mike november"
make_text() {  # make_text NAME SEED LINES
  local i
  for (( i = 0; i < $3; i++ )); do
    echo "<record id=\"$(( ($2 * 7919 + i * 104729) % 100000 ))\" name=\"$words\" value=\"$(( i % 97 ))\"/>"
  done >"$1"
}
make_text content.txt 1 200
make_text a.txt 2 40
make_text b.txt 3 3000

# A dictionary-format file of ID 0x12345678: magic, ID, the Huffman tree (all 256 byte values
# coded, letters and the space shortest), the offset (codes 0..31, log 8), match-length (codes
# 0..52, log 9) and literal-length (codes 0..35, log 9) tables, repeat offsets 1, 4, 8, then
# the content.
TABLES="37 A4 30 EC 78 56 34 12 25 10 D0 6C 0C FF FF FF FF FF CF 24 BB C9 6E B2 9B EC 26 BB C9 2E FF FF
1F 8E B0 35 23 5B 33 B2 35 23 5B 33 B2 B5 C3 41 A1 50 1A 0D 06 63 B1 50 94 24 49 10 E4 1C 63 4C
15 D1 36 01 54 E2 E2 E2 42 22 22 22 02 02 E2 E1 E1 C1 C1 C1 A1 D1 68 30 18 8C C5 62 A1 50 24 92
24 41 10 E4 38 8E 31 A6 94 22 A2 6D 02 04 83 64 44 04 E3 C2 A2 A2 82 62 42 22 89 40 1E 0F 47 A3
61 16 45 49 08 1D B3 E2 06"
REPS="01 00 00 00 04 00 00 00 08 00 00 00"
hexfile head.bin "$TABLES $REPS"
cat head.bin content.txt >full.dict
# The same tables under another ID (0x12345679).
hexfile head2.bin "$(echo "$TABLES" | sed 's/^37 A4 30 EC 78/37 A4 30 EC 79/') $REPS"
cat head2.bin content.txt >other.dict
cp content.txt raw.dict

begin_test "a raw-content dictionary: round trip, no dictionary ID in the header"
for f in a.txt b.txt; do
  run "$VORN" -q -f -D raw.dict "$f" -o "$f.raw.vrn"
  assert_status 0
  [ "$(dict_id_of "$f.raw.vrn")" = 0 ] || fail "$f.raw.vrn carries dictionary ID $(dict_id_of "$f.raw.vrn")"
  run "$VORN" -q -d -f -D raw.dict "$f.raw.vrn" -o "$f.back"
  assert_status 0
  assert_same "$f" "$f.back"
done

begin_test "a dictionary-format file: round trip, its ID in the header"
for f in a.txt b.txt; do
  run "$VORN" -q -f -D full.dict "$f" -o "$f.full.vrn"
  assert_status 0
  [ "$(dict_id_of "$f.full.vrn")" = $(( 0x12345678 )) ] || fail "$f.full.vrn carries ID $(dict_id_of "$f.full.vrn")"
  run "$VORN" -q -d -f -D full.dict "$f.full.vrn" -o "$f.back"
  assert_status 0
  assert_same "$f" "$f.back"
done

begin_test "several files and levels with one dictionary"
for level in 1 3 9 19; do
  run "$VORN" -q -f -$level -D full.dict a.txt b.txt
  assert_status 0
  run "$VORN" -q -d -f -D full.dict a.txt.vrn b.txt.vrn -o /dev/null
  assert_status 0
  for f in a.txt b.txt; do
    "$VORN" -q -d -c -D full.dict "$f.vrn" >"$f.lv" 2>/dev/null || fail "level $level: $f does not decode"
    assert_same "$f" "$f.lv"
  done
done

begin_test "--no-dictID leaves the ID out; the frame still needs the dictionary's content"
run "$VORN" -q -f --no-dictID -D full.dict b.txt -o noid.vrn
assert_status 0
[ "$(dict_id_of noid.vrn)" = 0 ] || fail "noid.vrn carries ID $(dict_id_of noid.vrn)"
run "$VORN" -q -d -f -D full.dict noid.vrn -o noid.back
assert_status 0
assert_same b.txt noid.back

begin_test "standard input to standard output with a dictionary"
"$VORN" -q -D full.dict -c <b.txt >piped.vrn 2>err.txt || fail "compression failed: $(cat err.txt)"
"$VORN" -q -d -D full.dict -c <piped.vrn >piped.back 2>err.txt || fail "decompression failed: $(cat err.txt)"
assert_same b.txt piped.back

begin_test "a frame with a dictionary ID, decoded without, or with another dictionary: refused"
for d in none other.dict raw.dict; do
  if [ "$d" = none ]; then run "$VORN" -d -f b.txt.full.vrn -o refused.out
  else run "$VORN" -d -f -D "$d" b.txt.full.vrn -o refused.out; fi
  assert_status 1
  assert_stderr_has "b.txt.full.vrn : Decoding error (36) : Dictionary mismatch"
  assert_absent refused.out
done

begin_test "a dictionary of 7 bytes is ignored"
printf 'abcdefg' >tiny.dict
run "$VORN" -q -f -D tiny.dict a.txt -o tiny.vrn
assert_status 0
[ "$(dict_id_of tiny.vrn)" = 0 ] || fail "tiny.vrn carries ID $(dict_id_of tiny.vrn)"
run "$VORN" -q -d -f tiny.vrn -o tiny.back
assert_status 0
assert_same a.txt tiny.back

finish
