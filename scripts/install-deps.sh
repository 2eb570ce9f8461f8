#!/usr/bin/env bash
# install-deps - installs what building and testing vorn needs on Debian 12 (run as root).
set -eu
pkgs="cmake g++ make libdivsufsort-dev libgtest-dev libgmock-dev libbenchmark-dev clang valgrind"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
