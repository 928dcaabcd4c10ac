#!/usr/bin/env bash
# Configures and builds one build tree.
# Usage: build.sh [release|asan|package] [TARGET...]
# With targets, builds only those (and what they need). JOBS sets the number
# of parallel jobs (default: every processor).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
[ $# -gt 0 ] && shift
targets=()
for target in "$@"; do targets+=(--target "$target"); done
jobs=${JOBS:-$(nproc)}
case "$kind" in
  release)
    cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$top/build" -j "$jobs" "${targets[@]}" ;;
  asan)
    cmake -S "$top" -B "$top/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DORLET_SANITIZE=ON -DORLET_BUILD_FUZZ=ON -DORLET_BUILD_BENCH=OFF >/dev/null
    cmake --build "$top/build-asan" -j "$jobs" "${targets[@]}" ;;
  package)
    # For the Debian packages: configured for /usr, where they install, so
    # that the units and menu entries name the right paths; no tests.
    cmake -S "$top" -B "$top/build-package" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_INSTALL_PREFIX=/usr -DORLET_BUILD_TESTS=OFF -DORLET_BUILD_BENCH=OFF >/dev/null
    cmake --build "$top/build-package" -j "$jobs" "${targets[@]}" ;;
  *) echo "usage: $0 [release|asan|package]" >&2; exit 2 ;;
esac
