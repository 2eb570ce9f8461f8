#!/usr/bin/env bash
# valgrind - the unit tests under valgrind's memcheck, in parallel shards (test.sh runs it after the
# release tests; about half a minute on 15 cores). It looks at the release build itself, with its
# own copy loops, and reports reads of bytes nobody wrote, which the address sanitizer does not
# look for. Death tests and signal tests are left out (they time their children).
set -eu
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null 2>&1 || { echo "valgrind is not installed (apt-get install valgrind)"; exit 2; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
shards=${VORN_VALGRIND_SHARDS:-$(nproc)}
logs=$(mktemp -d)
pids=()
for i in $(seq 0 $((shards - 1))); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i VORN_SANITIZED=1 \
    valgrind -q --error-exitcode=9 --log-file="$logs/memcheck$i.log" build/tests/vorn_unit_tests \
      --gtest_filter='-*DeathTest*:Signals*' >"$logs/tests$i.txt" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "shard $i failed: $logs/tests$i.txt, $logs/memcheck$i.log"
    status=1
  fi
done
if [ "$status" -eq 0 ]; then echo "valgrind: all $shards shards clean (logs in $logs)"; fi
exit $status
