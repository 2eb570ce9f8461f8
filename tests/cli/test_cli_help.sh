#!/usr/bin/env bash
# test_cli_help.sh - help, usage and version texts: standard output, status 0, exact lines.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

BANNER='*** vorn command line interface 64-bits v1.4.4, by the vorn developers ***'

begin_test "long help on standard output"
for opt in -h -H --help; do
  run "$VORN" "$opt"
  assert_status 0
  [ -s err.txt ] && fail "$opt wrote to stderr: $(cat err.txt)"
  [ "$(head -n 1 out.txt)" = "$BANNER" ] || fail "$opt: first line is '$(head -n 1 out.txt)'"
  [ "$(wc -l <out.txt)" -eq 60 ] || fail "$opt: $(wc -l <out.txt) lines, expected 60"
  assert_stdout_has "      vorn [args] [FILE(s)] [-o file] "
  assert_stdout_has " -#     : # compression level (1-19, default: 3) "
  assert_stdout_has "--ultra : enable levels beyond 19, up to 22 (requires more memory)"
  assert_stdout_has "--long[=#]: enable long distance matching with given window log (default: 27)"
  assert_stdout_has "--train-legacy[=s=#] : use the legacy algorithm with selectivity (default: 9)"
  assert_stdout_has " -o file : \`file\` is dictionary name (default: dictionary) "
  assert_stdout_has "--maxdict=# : limit dictionary to specified size (default: 112640) "
  assert_stdout_has '--      : All arguments after "--" are treated as files '
  [ "$(tail -n 1 out.txt)" = "--priority=rt : set process priority to real-time " ] || fail "$opt: last line"
done
cp out.txt help_last.txt
run "$VORN" -h
assert_same out.txt help_last.txt

begin_test "help stops reading the line"
run "$VORN" -h -x --bogus
assert_status 0
run "$VORN" -kh -x
assert_status 0
assert_stdout_has "Advanced arguments : "

begin_test "usage names the program as invoked"
run "$VORN_BIN_DIR/unvorn" -h
assert_status 0
assert_stdout_has "      unvorn [args] [FILE(s)] [-o file] "

begin_test "version banner"
for opt in -V --version; do
  run "$VORN" "$opt"
  assert_status 0
  assert_stdout_is "$BANNER"
  [ -s err.txt ] && fail "$opt wrote to stderr"
done

begin_test "version detail grows with verbosity"
run "$VORN" -v -V
assert_status 0
assert_stdout_is "$BANNER\n*** supports: vorn"
run "$VORN" -vvV
assert_stdout_is "$BANNER\n*** supports: vorn\n_POSIX_C_SOURCE defined: 200809L\n_POSIX_VERSION defined: 200809L \nPLATFORM_POSIX_VERSION defined: 200809L"
run "$VORN" -v --version
assert_stdout_is "$BANNER"

begin_test "pause at exit also after help"
run "$VORN" -p -h
assert_status 0
[ "$(tail -n 1 out.txt)" = "Press enter to continue..." ] || fail "no pause prompt after help: $(tail -n 1 out.txt)"
run "$VORN" -p -x
assert_status 1
assert_stderr_has "Press enter to continue..."
run "$VORN" -p5 -h
grep -q "Press enter" out.txt && fail "-p5 sets a parameter, not the pause"

finish
