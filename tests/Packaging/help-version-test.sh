#!/usr/bin/env bash
# Every program answers --help (usage on standard output, status 0) and
# --version (the version, status 0) and starts nothing when asked: no
# display, no kernel and a home where nothing may appear are what each gets,
# so a program that started its real work would fail or leave a trace.
#
# usage: help-version-test.sh VERSION PROGRAM...
set -euo pipefail
version=$1
shift
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d /tmp/orlet-help-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/root"
for program in "$@"; do
  name=$(basename "$program")
  for option in --help --version; do
    status=0
    env -i PATH=/usr/bin:/bin HOME="$work/home" ORLET_ROOT="$work/root" \
        ORLETSIM_SOCKET="$work/no-kernel.sock" timeout 20 "$program" "$option" \
        >"$work/out" 2>"$work/err" </dev/null || status=$?
    [ "$status" = 0 ] || { cat "$work/err"; fail "$name $option exits with $status"; }
    [ -s "$work/out" ] || fail "$name $option prints nothing on standard output"
    if [ "$option" = --help ]; then
      grep -qi '^usage:' "$work/out" || fail "$name --help prints no usage: $(head -1 "$work/out")"
    else
      grep -q "$version" "$work/out" || fail "$name --version does not print $version: $(cat "$work/out")"
    fi
  done
done
[ -z "$(find "$work/home" "$work/root" -mindepth 1)" ] || fail "a program made files: $(find "$work/home" "$work/root" -mindepth 1)"
echo "PASS: $# programs answer --help and --version"
