#!/usr/bin/env bash
# The whole road of a helper-tool run as an ordinary user, through real
# pkexec and polkitd on a private system bus:
#   1. the client starts a fresh (user-owned) tool copy; the copy repairs
#      itself to root-owned 0104555 through the privileged launch and answers;
#   2. a second run starts in direct mode, with no privileged launch, and its
#      command acquires the administrator right through pkcheck;
#   3. with that right refused the command does nothing privileged;
#   4. with the launch refused by polkit the client sees 5362.
# Everything happens in a private mount namespace: /run/dbus, the polkit
# rules and the action folder are replaced there only, and the bus and
# polkitd end with it. Needs root to set up; exits 77 (skipped) otherwise.
#
# usage: road-test.sh CLIENT TOOL POLICY
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/private-polkit.sh"

if [ "${1:-}" != --inside ]; then
  [ $# -eq 3 ] || { echo "usage: $0 CLIENT TOOL POLICY" >&2; exit 2; }
  polkit_road_prerequisites
  user=orlet-privsec
  polkit_test_user "$user"
  polkit_work_folder /tmp/privsec-road-XXXXXX
  unshare -m --propagation private bash "$0" --inside "$1" "$2" "$3" "$user" "$work"
  exit $?
fi

shift
client=$1 tool=$2 policy=$3 user=$4 work=$5
uid=$(id -u "$user")
gid=$(id -g "$user")

# A private system bus and polkitd.
private_polkit_folders "$work" "$policy"
start_private_bus

# Under the sanitizer build the leak checker cannot run in a set-user-ID
# process (it fails at exit), so the client and the tool run without it.
# (Other builds ignore the variable.)
sanitizer=("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0")

# Runs the client as the test user; its output in $out, its errors in $err.
run_client() {
  out=$(cd "$work" && setpriv --reuid="$uid" --regid="$gid" --clear-groups \
        env -i PATH=/usr/bin:/bin HOME="$work" "${sanitizer[@]}" "$client" "$@" 2>"$work/err")
  err=$(cat "$work/err")
}
expect_line() {
  grep -qx -- "$1" <<<"$out" || fail "expected '$1' in: $out / $err"
}
fresh_copy() {  # $1: folder name; prints the copy's path
  mkdir -p "$work/$1"
  cp "$tool" "$work/$1/UninstallerHelper"
  chown "$uid:$gid" "$work/$1" "$work/$1/UninstallerHelper"
  chmod 755 "$work/$1" "$work/$1/UninstallerHelper"
  echo "$work/$1/UninstallerHelper"
}

write_polkit_rules 10-orlet-privsec.rules "$user" YES YES
start_polkitd "$work/polkitd.log"

# 1. First run: self-repair through pkexec.
copy=$(fresh_copy first)
run_client "$copy" admin report descriptors run
expect_line "result=0"
expect_line "error=0"
expect_line "RealUID=0"
expect_line "AdminStatus=0"
expect_line "descriptor0=alpha"
expect_line "descriptor1=beta"
expect_line "RunOutput=0"
grep -q "PrivSec: Calling AEWP" <<<"$err" || fail "the first run made no privileged launch: $err"
grep -q "PrivSec: AEWP returned 0" <<<"$err" || fail "the launch failed: $err"
[ "$(stat -c '%u %a' "$copy")" = "0 4555" ] || fail "not repaired: $(stat -c '%u %a' "$copy")"
echo "ok: first run repaired the copy and answered"

# 2. Second run: direct mode, the right comes from pkcheck for the client.
run_client "$copy" admin report
expect_line "result=0"
expect_line "error=0"
expect_line "RealUID=$uid"
expect_line "EffectiveUID=$uid"
expect_line "AdminStatus=0"
grep -q "Calling AEWP" <<<"$err" && fail "the second run launched again: $err"
echo "ok: second run served directly"

# 3. The right refused: the set-user-ID copy does nothing privileged.
write_polkit_rules 10-orlet-privsec.rules "$user" YES NO
start_polkitd "$work/polkitd.log"
run_client "$copy" admin run
expect_line "result=0"
expect_line "error=-60005"
expect_line "AdminStatus=-60005"
grep -q "^RunOutput=" <<<"$out" && fail "ran something without the right: $out"
echo "ok: refused right, nothing run"

# A set-user-ID copy started in self-repair mode by the user gets nowhere.
status=0
(cd "$work" && setpriv --reuid="$uid" --regid="$gid" --clear-groups env -i "${sanitizer[@]}" "$copy" --self-repair \
   </dev/null >/dev/null 2>&1) ||
  status=$?
[ "$status" -eq 1 ] || fail "self-repair mode run by the user ended with $status"
echo "ok: self-repair mode refused to the user"

# 4. The launch refused by polkit.
write_polkit_rules 10-orlet-privsec.rules "$user" NO YES
start_polkitd "$work/polkitd.log"
copy=$(fresh_copy refused)
run_client "$copy" admin
expect_line "result=5362"
grep -q "PrivSec: AEWP returned -60005" <<<"$err" || fail "expected the launch to be refused: $err"
[ "$(stat -c '%u %a' "$copy")" = "$uid 755" ] || fail "a refused launch changed the copy"
echo "ok: refused launch gives 5362"

echo "road test passed"
