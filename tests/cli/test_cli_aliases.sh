#!/usr/bin/env bash
# test_cli_aliases.sh - invocation names: vorncat, unvorn, vornmt and the names of other tools.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

printf 'plain text\n' >in.txt
mkdir bin
for name in zcat gzcat gunzip unxz unlzma unqp7 gzip xz lzma qp7 vornmt.exe unvorn.exe vorncatx; do
  ln -s "$VORN" "bin/$name"
done

begin_test "cat names lower the display level to 1"
run "$VORN" -v -V
assert_stdout_has "*** supports: vorn"
for prog in "$VORN_BIN_DIR/vorncat" bin/zcat bin/gzcat; do
  run "$prog" -v -V   # 1 + 1 = 2: no supports line
  assert_status 0
  grep -q "supports" out.txt && fail "$prog did not start at display level 1"
done
run bin/vorncatx -v -V   # not a cat name: the alias must end at '.' or the end
assert_stdout_has "*** supports: vorn"

begin_test "decompressing names may write to a terminal, compressing names may not"
if command -v script >/dev/null 2>&1; then
  for prog in "$VORN_BIN_DIR/unvorn" "$VORN_BIN_DIR/vorncat" bin/zcat bin/gunzip bin/unxz bin/unlzma bin/unqp7 \
              bin/unvorn.exe; do
    script -qec "cat in.txt | '$prog'" /dev/null </dev/null >tty.txt 2>&1
    grep -qF "Incorrect parameters" tty.txt && fail "$prog behaved as a compressor"
  done
  for prog in "$VORN" "$VORN_BIN_DIR/vornmt" bin/gzip bin/xz bin/lzma bin/qp7 bin/vorncatx; do
    script -qec "cat in.txt | '$prog'" /dev/null </dev/null >tty.txt 2>&1
    grep -qF "Incorrect parameters" tty.txt || fail "$prog did not behave as a compressor"
  done
fi

begin_test "vornmt detects the physical cores"
for prog in "$VORN_BIN_DIR/vornmt" bin/vornmt.exe; do
  run "$prog" -v -c in.txt
  grep -Eq '^Note: [1-9][0-9]* physical core\(s\) detected $' err.txt || fail "$prog: $(head -c 300 err.txt)"
done
run "$VORN" -v -T0 -c in.txt
grep -Eq '^Note: [1-9][0-9]* physical core\(s\) detected $' err.txt || fail "-T0 did not detect cores"
for args in "-v -c in.txt" "-v -T2 -c in.txt" "-v -T0 --single-thread -c in.txt"; do
  # shellcheck disable=SC2086
  run "$VORN" $args
  grep -q "physical core" err.txt && fail "'$args' detected cores"
done
run "$VORN_BIN_DIR/vornmt" -c in.txt
grep -q "physical core" err.txt && fail "the note needs display level 3"

finish
