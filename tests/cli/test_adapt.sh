#!/bin/bash
# test_adapt.sh - --adapt: round trips through files and pipes, the refusal in single-thread mode,
# the fixed window of adaptive runs, and levels kept within the adaptation limits.
source "$(dirname "$0")/lib.sh"

if [ -n "$CORPUS" ] && [ -r "$CORPUS/dickens" ]; then
  cp "$CORPUS/dickens" big          # above 8 MiB: the window shows in the frame header
  head -c 3000000 "$CORPUS/xml" >mid
else
  for i in $(seq 1 120000); do echo "line $i of a synthetic text, with some words repeated $((i % 97))"; done >big
  head -c 3000000 big >mid
fi

# window_byte FILE: the window descriptor of the frame at the start of FILE (the byte after the
# magic number and the frame descriptor; present when the frame is not single-segment).
window_byte() { od -An -tx1 -j5 -N1 "$1" | tr -d ' \n'; }
frame_descriptor() { od -An -tx1 -j4 -N1 "$1" | tr -d ' \n'; }

# levels_shown: every (L#) of the progress lines in err.txt, one per line.
levels_shown() { tr '\r' '\n' <err.txt | grep -o '^(L-\?[0-9]*)' | tr -d '(L)' || true; }

begin_test "--adapt round trip of a file, source kept and output decodable"
run "$VORN" --adapt -f mid
assert_status 0
assert_exists mid; assert_exists mid.vrn
"$VORN" -q -d -c mid.vrn >back || fail "decode status $?"
assert_same mid back

begin_test "--adapt with limits, standard input to standard output"
cat big | "$VORN" -q --adapt=min=1,max=5 -c >pipe.vrn 2>err.txt || fail "status $?"
"$VORN" -q -d -c pipe.vrn >back || fail "decode status $?"
assert_same big back

begin_test "--adapt with several inputs into one output gives consecutive decodable frames"
head -c 1500000 big >part1
run "$VORN" -q --adapt -f part1 mid -o both.vrn
assert_status 0
"$VORN" -q -d -c both.vrn >back || fail "decode status $?"
cat part1 mid >expected
assert_same expected back

begin_test "--adapt refused in single-thread mode, before any output is made"
for order in "--adapt --single-thread" "--single-thread --adapt=max=9"; do
  rm -f mid.vrn
  # shellcheck disable=SC2086
  run "$VORN" $order mid
  assert_status 1
  assert_stderr_has "Adaptive mode is not compatible with single thread mode"
  assert_absent mid.vrn
done

begin_test "an adaptive run fixes the window at 2^23 unless a window or long matching is asked for"
# Standard input has no known size, so the frame always carries its window descriptor;
# a window byte is (windowLog - 10) << 3.
while read -r want args; do
  # shellcheck disable=SC2086
  "$VORN" -q -c $args <mid >w.vrn 2>err.txt || fail "status $? for '$args'"
  [ "$(frame_descriptor w.vrn)" = "04" ] || fail "'$args': descriptor $(frame_descriptor w.vrn), expected 04"
  [ "$(window_byte w.vrn)" = "$want" ] || fail "'$args': window byte $(window_byte w.vrn), expected $want"
  "$VORN" -q -d -c w.vrn | cmp -s - mid || fail "'$args': round trip differs"
done <<'EOF'
58 -3
68 -3 --adapt
68 -1 --adapt
68 -19 --adapt
50 --adapt --vorn=wlog=20
88 --adapt --long
EOF

begin_test "a file larger than the fixed window shows it too"
run "$VORN" -q --adapt -f big -o big.vrn
assert_status 0
[ "$(window_byte big.vrn)" = "68" ] || fail "window byte $(window_byte big.vrn), expected 68"
run "$VORN" -q -f big -o plain.vrn
[ "$(window_byte plain.vrn)" = "58" ] || fail "without --adapt: window byte $(window_byte plain.vrn), expected 58"

begin_test "the progress line shows levels within the limits, and never level 0"
# The starting level is clamped into the limits (19 -> 5); whatever the adaptation does while
# a slow reader drains the output, no level outside [1, 5] is shown.
"$VORN" -vv -19 --adapt=min=1,max=5 -c big 2>err.txt | while :; do
  n=$(head -c 131072 | tee -a slow.vrn | wc -c)
  [ "$n" -gt 0 ] || break
  sleep 0.01
done
for l in $(levels_shown); do
  { [ "$l" -ge 1 ] && [ "$l" -le 5 ]; } || fail "level $l shown outside [1, 5]"
done
first=$(levels_shown | head -1)
[ -z "$first" ] || [ "$first" -eq 5 ] || fail "first level shown is $first, expected the clamped 5"
"$VORN" -q -d -c slow.vrn | cmp -s - big || fail "slowly drained output does not decode to the input"

begin_test "the starting level is clamped into the limits: -3 with max=2 starts at 2, with min=4 at 4"
while read -r want args; do
  # shellcheck disable=SC2086
  "$VORN" -vv $args -c big >lim.vrn 2>err.txt || fail "status $? for '$args'"
  first=$(levels_shown | head -1)
  [ -z "$first" ] || [ "$first" -eq "$want" ] || fail "'$args': first level shown $first, expected $want"
  "$VORN" -q -d -c lim.vrn | cmp -s - big || fail "'$args': round trip differs"
done <<'EOF'
2 -3 --adapt=max=2
4 -3 --adapt=min=4
EOF

begin_test "with --no-progress no adaptation check runs"
run "$VORN" -vvvv --no-progress --adapt -f big -o np.vrn
assert_status 0
grep -q "adaptation check" err.txt && fail "an adaptation check ran with --no-progress"
grep -q "speed ," err.txt && fail "the level changed with --no-progress"
"$VORN" -q -d -c np.vrn | cmp -s - big || fail "round trip differs"

finish
