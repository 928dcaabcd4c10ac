#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test,
# first in the normal build, then in the AddressSanitizer/UBSan build
# (which also runs each fuzz target briefly).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
# JOBS sets the parallel build jobs and tests (default: every processor).
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
"$top/scripts/build.sh" release
(cd "$top/build" && ctest --output-on-failure -j "$jobs" --timeout 600)
"$top/scripts/build.sh" asan
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}
(cd "$top/build-asan" && ctest --output-on-failure -j "$jobs" --timeout 900)
