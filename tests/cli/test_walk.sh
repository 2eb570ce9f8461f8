#!/usr/bin/env bash
# test_walk.sh - symbolic links on the command line, -r directory expansion, name collisions in a flat output directory.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# A listable frame: single segment, 5 bytes, raw "hello", checksum field.
printf '\x28\xb5\x2f\xfd\x24\x05\x29\x00\x00hello\x00\x00\x00\x00' > hello.vrn
mkdir -p tree/sub tree/empty
cp hello.vrn tree/a.vrn
cp hello.vrn tree/sub/b.vrn
ln -s a.vrn tree/link.vrn
ln -s hello.vrn top-link.vrn

begin_test "a symbolic link on the command line is dropped"
run "$VORN" -l top-link.vrn hello.vrn
assert_status 0
assert_stderr_is "Warning : top-link.vrn is a symbolic link, ignoring"
assert_stdout_has "hello.vrn"
if grep -q "top-link" out.txt; then fail "the link was listed"; fi

begin_test "only links given: nothing left, status 1"
run "$VORN" -l top-link.vrn
assert_status 1
assert_stderr_has "Warning : top-link.vrn is a symbolic link, ignoring"

begin_test "-f keeps links"
run "$VORN" -f -l top-link.vrn
assert_status 0
assert_stdout_has "top-link.vrn"

begin_test "-r lists every file below, skipping links with a warning"
run "$VORN" -r -l tree
assert_status 0
assert_stderr_is "Warning : tree/link.vrn is a symbolic link, ignoring"
assert_stdout_has "  tree/a.vrn"
assert_stdout_has "  tree/sub/b.vrn"
assert_stdout_has "2 files"

begin_test "-r -f follows links in directories"
run "$VORN" -r -f -l tree
assert_status 0
assert_stdout_has "  tree/link.vrn"
assert_stdout_has "3 files"

begin_test "-r on an empty directory keeps its name"
run "$VORN" -r -l tree/empty
assert_status 1
assert_stderr_has "Error : tree/empty is not a file"

begin_test "-r with level 4 shows the expanded list"
run "$VORN" -r -vv -l tree/sub
assert_stderr_has "0 tree/sub/b.vrn"

begin_test "flat output directory: collision refused and reported"
mkdir -p a b out
echo "first" > a/x
echo "second" > b/x
run "$VORN" --output-dir-flat out a/x b/x
assert_status 1
assert_exists out/x.vrn
assert_stderr_has "out/x.vrn already exists; not overwritten"
assert_stderr_has "WARNING: Two files have same filename: x"
# The collision warning comes after all files were processed.
tail -n 1 err.txt | grep -qF "WARNING: Two files have same filename: x" || fail "warning is not last"

finish
