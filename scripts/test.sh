#!/usr/bin/env bash
# test - builds and runs every test: release build (its unit tests also under valgrind), then the
# same tests under ASan+UBSan, then, when clang is available, a short run of each fuzz target
# under ASan+UBSan and of the library's targets under the memory sanitizer.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
status=0

echo "== release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs") || status=1

if command -v valgrind >/dev/null 2>&1; then
  echo "== unit tests of the release build under valgrind"
  bash scripts/valgrind.sh || status=1
fi

echo "== ASan+UBSan build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DVORN_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 VORN_SANITIZED=1 \
   ctest --output-on-failure -j"$jobs") || status=1

# fuzz_runs DIR SECONDS RSS_MB LABEL: runs each fuzz target built in DIR for SECONDS, from a
# copy of its corpus, with the given memory limit.
fuzz_runs() {
  local dir=$1 seconds=$2 rss=$3 label=$4 f name work
  for f in "$dir"/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    work=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name"/. "$work"/ 2>/dev/null || true
    if ! "$f" -max_total_time="$seconds" -rss_limit_mb="$rss" "$work" >"$dir/$name.log" 2>&1; then
      echo "$label target $name failed:"; tail -n 40 "$dir/$name.log"; status=1
    else
      echo "$label $name: $(grep -o 'Done [0-9]* runs' "$dir/$name.log" | tail -n 1)"
    fi
    rm -rf "$work"
  done
}

if command -v clang++ >/dev/null 2>&1; then
  echo "== short fuzz runs"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
     -DVORN_BUILD_FUZZERS=ON -DVORN_BUILD_TESTS=OFF -DVORN_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
  cmake --build build-fuzz -j"$jobs"
  fuzz_runs build-fuzz "${VORN_FUZZ_SECONDS:-20}" 2048 fuzz

  echo "== memory-sanitizer fuzz runs (reads of unwritten bytes)"
  CC=clang CXX=clang++ cmake -S . -B build-msan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
     -DVORN_BUILD_FUZZERS=ON -DVORN_BUILD_TESTS=OFF -DVORN_SANITIZE=memory,fuzzer-no-link -DVORN_FUZZ_SANITIZERS=memory >/dev/null
  cmake --build build-msan -j"$jobs"
  # The sanitizer marks every new allocation as unwritten in its shadow memory, which makes even
  # untouched parts of large windows resident: hence the higher memory limit.
  fuzz_runs build-msan "${VORN_MSAN_FUZZ_SECONDS:-10}" 4096 "msan fuzz"
fi

if [ "$status" -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED"; fi
exit $status
