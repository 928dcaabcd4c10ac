#!/usr/bin/env bash
# Every program that reads ORLET_ROOT refuses the same roots with the same
# words: a relative path, a path to nothing and a path to a plain file.
#
# usage: root-refused-test.sh ORLETCTL ORLETSIM SYSTEMPREFERENCES CONFIGSERVICE PRUNELOGINITEM PRUNEMIDI ORLETHOST
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d /tmp/orlet-root-XXXXXX)
trap 'rm -rf "$work"' EXIT
touch "$work/plain"
commands=("$1 status" "$2 install-driver" "$3 --list" "$4" "$5" "$6" "$7 install-driver")
for root in relative/root "$work/missing" "$work/plain"; do
  for command in "${commands[@]}"; do
    read -r -a words <<<"$command"
    name=$(basename "${words[0]}")
    status=0
    env -i PATH=/usr/bin:/bin HOME="$work" ORLET_ROOT="$root" ORLETSIM_SOCKET="$work/no-kernel.sock" \
        timeout 20 "${words[@]}" >"$work/out" 2>"$work/err" </dev/null || status=$?
    [ "$status" != 0 ] || fail "$name accepts ORLET_ROOT=$root"
    expected="$name: ORLET_ROOT must be an absolute path to a folder, not '$root'"
    [ "$(cat "$work/err")" = "$expected" ] || fail "$name says '$(cat "$work/err")' for ORLET_ROOT=$root"
  done
done
[ ! -e "$work/missing" ] || fail "a program made the missing root"
echo "PASS: ${#commands[@]} programs refuse unusable roots alike"
