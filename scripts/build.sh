#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh [release|asan]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
jobs=$(nproc)
case "$kind" in
  release)
    # Configured for /usr, where the Debian packages install, so that `cpack`
    # in this tree gives packages whose units and menu entries name the right
    # paths (`cmake --install --prefix DIR` still installs elsewhere).
    cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
    cmake --build "$top/build" -j "$jobs" ;;
  asan)
    cmake -S "$top" -B "$top/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DORLET_SANITIZE=ON -DORLET_BUILD_FUZZ=ON -DORLET_BUILD_BENCH=OFF >/dev/null
    cmake --build "$top/build-asan" -j "$jobs" ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac
