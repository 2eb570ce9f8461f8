#!/usr/bin/env bash
# test_cli_console.sh - terminal rules: no input read from a terminal, no compressed data written to one.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

if ! command -v script >/dev/null 2>&1; then
  echo "skipped: no script(1) to provide a terminal"
  exit 0
fi

# run_tty "COMMAND": runs it with a pseudo-terminal as standard input and output; output in tty.txt.
run_tty() { script -qec "$1" /dev/null </dev/null >tty.txt 2>&1; STATUS=$?; }
refused() { grep -qF "Incorrect parameters" tty.txt; }

printf 'plain text\n' >in.txt

begin_test "no arguments with a terminal on both ends"
run_tty "'$VORN'"
assert_status 1
refused || fail "no bad usage: $(head -c 200 tty.txt)"
grep -qF "Usage : " tty.txt || fail "no usage text"

begin_test "piped input, terminal output"
run_tty "cat in.txt | '$VORN'"
assert_status 1
refused || fail "compressed data went to the terminal"
run_tty "cat in.txt | '$VORN' -"
assert_status 1
refused || fail "'-' wrote compressed data to the terminal"
run_tty "cat in.txt | '$VORN' -z -3"
refused || fail "-z wrote compressed data to the terminal"

begin_test "terminal output allowed when asked for or when decompressing"
for opt in -c -f --stdout -d --decompress; do
  run_tty "cat in.txt | '$VORN' $opt"
  refused && fail "$opt was refused"
done
run_tty "cat in.txt | '$VORN_BIN_DIR/unvorn'"
refused && fail "unvorn was refused"
run_tty "cat in.txt | '$VORN_BIN_DIR/vorncat'"
refused && fail "vorncat was refused"

begin_test "input from a terminal is refused for every file operation"
for opt in "" -d -t -c -f; do
  run_tty "'$VORN' $opt"
  assert_status 1
  refused || fail "'$opt' read from the terminal"
done
run_tty "'$VORN_BIN_DIR/vorncat'"
refused || fail "vorncat read from the terminal"

begin_test "named inputs ignore the terminal rules"
run_tty "'$VORN' -c in.txt"
refused && fail "-c in.txt was refused"

finish
