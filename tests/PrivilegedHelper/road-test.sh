#!/usr/bin/env bash
# The whole road of a helper-tool run as an ordinary user, through real
# pkexec and polkitd on a private system bus:
#   1. the client starts a fresh (user-owned) tool copy; the copy repairs
#      itself to root-owned 0104555 through the privileged launch and answers;
#   2. a second run starts in direct mode, with no privileged launch, and its
#      command acquires the administrator right through pkcheck;
#   3. with that right refused the command does nothing privileged;
#   4. with the administrator action refused the launch is refused (5362),
#      even though pkexec's generic action would allow it;
#   5. the runner that the action names runs only the test tool: not a
#      program the user placed instead, and nothing outside the user's own
#      folders;
#   6. the authentication agent is asked to show the action's own message,
#      in English and in German, and dismissing it cancels the launch;
#   7. without the runner the launch fails (5364) instead of being refused.
# Everything happens in a private mount namespace: /run/dbus, the polkit
# rules and the action folder are replaced there only, and the bus and
# polkitd end with it. Needs root to set up; exits 77 (skipped) otherwise.
#
# usage: road-test.sh CLIENT TOOL POLICY RUNNER LAUNCH AGENT
# POLICY is the configured action file; its runner is replaced by RUNNER,
# the runner built for the test tool. LAUNCH makes one privileged launch of
# its own; AGENT is the stand-in authentication agent.
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/private-polkit.sh"

if [ "${1:-}" != --inside ]; then
  [ $# -eq 6 ] || { echo "usage: $0 CLIENT TOOL POLICY RUNNER LAUNCH AGENT" >&2; exit 2; }
  polkit_road_prerequisites
  user=orlet-privsec
  polkit_test_user "$user"
  polkit_work_folder /tmp/privsec-road-XXXXXX
  unshare -m --propagation private bash "$0" --inside "$@" "$user" "$work"
  exit $?
fi

shift
client=$1 tool=$2 policy=$3 runner=$4 launch=$5 agent=$6 user=$7 work=$8
uid=$(id -u "$user")
gid=$(id -g "$user")

# A private system bus and polkitd, with the action naming the test runner.
mkdir -p "$work/policy"
sed "s|\(<annotate key=\"org.freedesktop.policykit.exec.path\">\)[^<]*|\1$runner|" "$policy" \
  >"$work/policy/com.corvane.orlet.policy"
grep -q ">$runner</annotate>" "$work/policy/com.corvane.orlet.policy" || fail "the action names no runner"
private_polkit_folders "$work" "$work/policy/com.corvane.orlet.policy"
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

# 4. The administrator action refused: pkexec's generic action, which
# allows everything here, is not the one asked.
write_polkit_rules 10-orlet-privsec.rules "$user" YES NO
start_polkitd "$work/polkitd.log"
copy=$(fresh_copy refused)
run_client "$copy" admin
expect_line "result=5362"
grep -q "PrivSec: AEWP returned -60005" <<<"$err" || fail "expected the launch to be refused: $err"
[ "$(stat -c '%u %a' "$copy")" = "$uid 755" ] || fail "a refused launch changed the copy"
echo "ok: refused launch gives 5362"

# 5. The runner, started through pkexec by the user (the action allowed).
write_polkit_rules 10-orlet-privsec.rules "$user" NO YES
start_polkitd "$work/polkitd.log"
run_pkexec() {
  out=$(cd "$work" && setpriv --reuid="$uid" --regid="$gid" --clear-groups \
        env -i PATH=/usr/bin:/bin "${sanitizer[@]}" pkexec "$runner" "$@" </dev/null 2>&1)
  status=$?
}
# A program placed where the tool belongs: the test tool runs instead (it
# finds no client on its input and ends with status 4), as root, and the
# place holds the test tool afterwards.
planted=$(fresh_copy planted)
cp /usr/bin/id "$planted"
run_pkexec "$planted"
grep -q "uid=" <<<"$out" && fail "the runner ran the planted program: $out"
[ "$status" -eq 4 ] || fail "the runner's tool ended with $status: $out"
cmp -s "$planted" "$tool" || fail "the place does not hold the test tool"
[ "$(stat -c '%u %a' "$planted")" = "0 555" ] || fail "the copy is $(stat -c '%u %a' "$planted")"
echo "ok: a planted program is replaced by the tool, never run"
# A place in a folder that is not the user's own is refused untouched.
before=$(sha256sum /usr/bin/id)
run_pkexec /usr/bin/id
[ "$status" -eq 1 ] && grep -q "not the caller's own" <<<"$out" || fail "the runner took /usr/bin/id ($status): $out"
[ "$(sha256sum /usr/bin/id)" = "$before" ] || fail "the runner changed /usr/bin/id"
shared=$(fresh_copy shared)
chmod 777 "$work/shared"
run_pkexec "$shared"
[ "$status" -eq 1 ] && grep -q "not the caller's own" <<<"$out" || fail "the runner took a world-writable folder ($status): $out"
echo "ok: places outside the user's own folders are refused"

# 6. What the user is asked: the action's message, in the agent's language.
write_polkit_rules 10-orlet-privsec.rules "$user" NO AUTH_ADMIN
start_polkitd "$work/polkitd.log"
expect_prompt() {  # $1: the agent's locale, $2: the message expected
  local copy
  copy=$(fresh_copy "prompt-$1")
  coproc LAUNCH { cd "$work" && exec setpriv --reuid="$uid" --regid="$gid" --clear-groups \
                  env -i PATH=/usr/bin:/bin "${sanitizer[@]}" "$launch" "$copy" 2>"$work/launch.err"; }
  local line pid
  read -r -t 30 line <&"${LAUNCH[0]}" || fail "the launch did not start"
  pid=${line#pid=}
  /usr/bin/python3 "$agent" "$pid" "$1" >"$work/agent.out" 2>&1 &
  local agent_pid=$!
  wait_for 30 grep -qx registered "$work/agent.out" || fail "the agent did not register: $(cat "$work/agent.out")"
  echo go >&"${LAUNCH[1]}"
  read -r -t 60 line <&"${LAUNCH[0]}" || fail "the launch did not end: $(cat "$work/launch.err")"
  kill "$agent_pid"
  wait "$agent_pid" 2>/dev/null
  [ "$line" = "status=-60006" ] || fail "a dismissed prompt gave $line: $(cat "$work/launch.err")"
  grep -qx "action=com.corvane.orlet.privilege.admin" "$work/agent.out" ||
    fail "the agent was asked for another action: $(cat "$work/agent.out")"
  grep -qxF "message=$2" "$work/agent.out" || fail "the agent was asked to show: $(cat "$work/agent.out")"
  [ "$(stat -c '%u %a' "$copy")" = "$uid 755" ] || fail "a dismissed launch changed the copy"
}
expect_prompt en_US.UTF-8 "Authentication is required to remove the Orlet software."
expect_prompt de_DE.UTF-8 "Zum Entfernen der Orlet-Software ist eine Authentifizierung erforderlich."
echo "ok: the prompt shows the action's message, in English and German; dismissing it cancels"

# Without the runner (no installation) the launch cannot work, which is no
# refusal: the tool fails (5364) rather than being denied.
mv "$runner" "$runner.away"
copy=$(fresh_copy no-runner)
run_client "$copy" admin
mv "$runner.away" "$runner"
expect_line "result=5364"
grep -q "PrivSec: AEWP returned -60031" <<<"$err" || fail "expected the launch to fail: $err"
echo "ok: a missing runner is a failed launch, not a refusal"

echo "road test passed"
