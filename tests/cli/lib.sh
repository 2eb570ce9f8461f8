# lib.sh - helpers for the command-line tests: a scratch folder, status and message checks.
set -u
: "${VORN:?VORN must name the vorn binary}"
VORN_BIN_DIR=${VORN_BIN_DIR:-$(dirname "$VORN")}
CORPUS=${VORN_CORPUS:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../shared/corpus" 2>/dev/null && pwd)}
TMP=$(mktemp -d "${TMPDIR:-/tmp}/vorn-cli.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
cd "$TMP"
FAILS=0
CURRENT=""

begin_test() { CURRENT=$1; }
fail() { echo "FAIL [$CURRENT]: $*" >&2; FAILS=$((FAILS + 1)); }

# run CMD...: runs it, capturing status, stdout and stderr in $STATUS, out.txt, err.txt.
run() { "$@" >out.txt 2>err.txt </dev/null; STATUS=$?; }
run_stdin() { local in=$1; shift; "$@" <"$in" >out.txt 2>err.txt; STATUS=$?; }

assert_status() { [ "$STATUS" -eq "$1" ] || fail "status $STATUS, expected $1 (stderr: $(head -c 300 err.txt))"; }
assert_stderr_has() { grep -qF -- "$1" err.txt || fail "stderr lacks '$1' (got: $(head -c 300 err.txt))"; }
assert_stdout_has() { grep -qF -- "$1" out.txt || fail "stdout lacks '$1' (got: $(head -c 300 out.txt))"; }
assert_stderr_is() { local want; want=$(printf '%b' "$1"); [ "$(cat err.txt)" = "$want" ] || fail "stderr is '$(cat err.txt)', expected '$want'"; }
assert_stdout_is() { local want; want=$(printf '%b' "$1"); [ "$(cat out.txt)" = "$want" ] || fail "stdout is '$(cat out.txt)', expected '$want'"; }
assert_same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }
assert_exists() { [ -e "$1" ] || fail "$1 missing"; }
assert_absent() { [ ! -e "$1" ] || fail "$1 should not exist"; }

finish() {
  if [ "$FAILS" -ne 0 ]; then echo "$FAILS failure(s)" >&2; exit 1; fi
  echo "ok"; exit 0
}
