#!/usr/bin/env bash
# test_cli_bad_usage.sh - bad usage, missing option arguments and numbers too large: messages and status 1.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

USAGE_FIRST='Usage : '

begin_test "bad usage at each display level"
run "$VORN" -x
assert_status 1
[ "$(head -n 1 err.txt)" = "Incorrect parameters" ] || fail "first line: $(head -n 1 err.txt)"
[ "$(sed -n 2p err.txt)" = "$USAGE_FIRST" ] || fail "usage missing: $(sed -n 2p err.txt)"
[ "$(wc -l <err.txt)" -eq 15 ] || fail "$(wc -l <err.txt) lines of bad usage, expected 15"
[ -s out.txt ] && fail "bad usage wrote to stdout"
run "$VORN" -q -x
assert_status 1
assert_stderr_is "Incorrect parameters"
run "$VORN" -qq -x
assert_status 1
[ -s err.txt ] && fail "level 0 still wrote: $(cat err.txt)"

begin_test "arguments that are bad usage"
for args in "--bogus" "--fast=0" "--fast=" "--faster" "-T4x" "--adapt=min=30" "--adapt=x" "--vorn=wlog=23;x" \
            "--vorn=nope=1" "--train-cover=k=50,steps" "--train-coverx" "--train-legacy=s=5,x" \
            "--train-fastcover=k=1,x" "--longer" "--long24" "-dz%" "--format=gzip"; do
  # shellcheck disable=SC2086
  run "$VORN" $args
  assert_status 1
  assert_stderr_has "Incorrect parameters"
done

begin_test "accepted lists and numbers are not bad usage"
for args in "--threads=4x" "--vorn=wlog=23,clog=23,strat=9" "--vorn=windowLog=1M" "--adapt=max=2" \
            "--train-cover=k=50,d=8,shrink" "--train-legacy=selectivity=5" "--fast=200000" "-B64KiB" \
            "--long" "--long=27" "-e3" "-i1" "-P50" "-s3" "--maxdict=4K" "--dictID=5"; do
  # shellcheck disable=SC2086
  run "$VORN" $args -V
  assert_status 0
  grep -q "Incorrect parameters" err.txt && fail "'$args' was refused"
done

begin_test "an empty output directory is refused, nothing is written at the root"
probe="vorn-outdir-probe-$$.txt"
printf 'probe\n' >"$probe"
for args in "--output-dir-flat=" "--output-dir-flat ''" "-d --output-dir-flat="; do
  eval "run \"\$VORN\" $args \"\$probe\""
  assert_status 1
  assert_stderr_has "Incorrect parameters"
  if [ -e "/$probe.vrn" ] || [ -e "/$probe" ]; then
    fail "'$args' wrote into the root directory"
    rm -f "/$probe.vrn" "/$probe"
  fi
done

begin_test "option missing its argument"
for args in "-o" "-o -d" "-D" "-oc x" "--maxdict" "--dictID" "--output-dir-flat" "-o --bogus" "-qq -o" "-qqq -D"; do
  # shellcheck disable=SC2086
  run "$VORN" $args
  assert_status 1
  assert_stderr_is "error : command must be followed by argument "
done

begin_test "number too large"
for args in "-T4294967290" "-B4194304K" "-M4096M" "--memlimit=4096MiB" "--maxdict=99999999999" "-19999999999"; do
  # shellcheck disable=SC2086
  run "$VORN" $args
  assert_status 1
  assert_stderr_is "error: numeric value too large "
done
run "$VORN" -T4294967289 -V
assert_status 0

finish
