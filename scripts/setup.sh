#!/usr/bin/env bash
# setup - installs the dependencies, builds vorn in build/, and compresses and restores a sample file.
set -eu
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
sample=../shared/corpus/dickens
[ -f "$sample" ] || sample=README.md
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$sample" "$tmp/sample"
./build/vorn -f "$tmp/sample" -o "$tmp/sample.vrn"
./build/vorn -d -f "$tmp/sample.vrn" -o "$tmp/restored"
cmp "$tmp/sample" "$tmp/restored" && echo "vorn built: build/vorn (sample compressed and restored)"
