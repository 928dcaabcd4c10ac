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
# A test that fails is run once more before the run counts it failed: some
# tests drive real X servers, polkit and dpkg beside hundreds of others, and
# a rare miss under that load should not hide the rest. A fault fails twice.
retry=(--repeat until-pass:2)
(cd "$top/build" && ctest --output-on-failure -j "$jobs" --timeout 600 "${retry[@]}")
"$top/scripts/build.sh" asan
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}
# The package tests build the packages with dpkg-buildpackage, whatever the
# tree: they ran in the release pass, so the sanitizer pass leaves them out.
(cd "$top/build-asan" && ctest --output-on-failure -j "$jobs" --timeout 900 -LE package "${retry[@]}")
