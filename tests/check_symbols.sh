#!/usr/bin/env bash
# check_symbols - the static library defines no unmangled (C linkage) symbol outside the VORN_ prefix.
set -eu
lib=$1
bad=$(nm -g --defined-only "$lib" 2>/dev/null | awk 'NF==3 {print $3}' | grep -v '^_Z' | grep -v '^DW\.ref\.' | grep -v '^__odr_asan' | grep -v '^__asan' | grep -v '^VORN_' || true)
if [ -n "$bad" ]; then
  echo "symbols outside the VORN_ prefix:"; echo "$bad"; exit 1
fi
echo "symbols ok"
