# Real pkexec and polkitd for a test script, on a private system bus in a
# private mount namespace, so the machine's /run, /etc and actions stay as
# they are. Sourced by the road tests:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/../support/private-polkit.sh"
#
# Outside the namespace (as root):
#   polkit_road_prerequisites       skips unless pkexec, polkitd, dbus-daemon,
#                                   unshare, setpriv and useradd are there
#   polkit_test_user NAME           makes the system user NAME if it is missing
#   polkit_work_folder TEMPLATE     sets $work to a fresh folder from mktemp
#                                   TEMPLATE (removed at exit) where a
#                                   set-user-ID copy works; skips when a private
#                                   mount namespace is not allowed
# Inside it (the script runs itself again under
# `unshare -m --propagation private`):
#   private_polkit_folders WORK [POLICY...]
#                                   a fresh /run/dbus and rules folder, and the
#                                   action folder as WORK/actions: the
#                                   machine's actions without its own copy of
#                                   ours, plus each POLICY file
#   start_private_bus               a system bus; it and polkitd end at exit
#   write_polkit_rules FILE USER EXEC ADMIN
#                                   rules for USER only: pkexec's launch and the
#                                   administrator right answer EXEC and ADMIN
#                                   (YES or NO), every other action NO
#   start_polkitd LOG               (re)starts polkitd, ready when pkcheck gets
#                                   an answer
#
# skip (exit 77, the test is skipped) and fail (exit 1) end the script; the
# functions above skip when the machine cannot host the test.
. "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}

polkit_road_prerequisites() {
  [ "$(id -u)" -eq 0 ] || skip "needs root to create the test user and a private mount namespace"
  local program
  for program in /usr/bin/pkexec /usr/bin/pkcheck /usr/lib/polkit-1/polkitd /usr/bin/dbus-daemon \
                 /usr/bin/unshare /usr/bin/setpriv /usr/sbin/useradd; do
    [ -x "$program" ] || skip "$program is not installed"
  done
  [ -u /usr/bin/pkexec ] || skip "pkexec is not set-user-ID"
}

polkit_test_user() {
  id -u "$1" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$1" ||
    skip "cannot create the test user"
}

polkit_work_folder() {
  work=$(mktemp -d "$1")
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  if findmnt -no OPTIONS --target "$work" | grep -qw nosuid; then
    skip "/tmp is mounted nosuid, so no set-user-ID copy can work there"
  fi
  unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace allowed here"
}

private_polkit_folders() {
  local work=$1
  shift
  local actions=/usr/share/polkit-1/actions
  mkdir -p /run/dbus /etc/polkit-1/rules.d
  mount -t tmpfs -o mode=0755 tmpfs /run/dbus || skip "cannot mount a tmpfs"
  mount -t tmpfs -o mode=0755 tmpfs /etc/polkit-1/rules.d || skip "cannot mount a tmpfs"
  mkdir "$work/actions"
  cp "$actions"/*.policy "$work/actions/"
  # The test decides which of our actions exist: the one it brings, or the
  # one the install under test places.
  rm -f "$work/actions/com.corvane.orlet.policy"
  [ $# -eq 0 ] || cp "$@" "$work/actions/"
  chmod -R a+rX "$work/actions"
  mount --bind "$work/actions" "$actions" || skip "cannot bind the action folder"
}

polkitd_pid=
start_private_bus() {
  bus_pid=$(dbus-daemon --system --fork --print-pid) || skip "cannot start a system bus"
  trap private_polkit_cleanup EXIT
}
private_polkit_cleanup() {
  [ -n "$polkitd_pid" ] && kill "$polkitd_pid" 2>/dev/null
  kill "$bus_pid" 2>/dev/null
}

write_polkit_rules() {
  cat >"/etc/polkit-1/rules.d/$1" <<EOF
polkit.addRule(function(action, subject) {
  if (subject.user != "$2") return polkit.Result.NOT_HANDLED;
  if (action.id == "org.freedesktop.policykit.exec") return polkit.Result.$3;
  if (action.id == "com.corvane.orlet.privilege.admin") return polkit.Result.$4;
  return polkit.Result.NO;
});
EOF
  chmod 644 "/etc/polkit-1/rules.d/$1"
}

# 127 means no authority yet.
polkit_authority_answers() {
  pkcheck --action-id org.freedesktop.policykit.exec --process $$ >/dev/null 2>&1
  [ $? -ne 127 ]
}

start_polkitd() {
  [ -n "$polkitd_pid" ] && { kill "$polkitd_pid"; wait "$polkitd_pid" 2>/dev/null; }
  /usr/lib/polkit-1/polkitd --no-debug >"$1" 2>&1 &
  polkitd_pid=$!
  wait_for 10 polkit_authority_answers && return 0
  skip "polkitd did not come up on the private bus: $(cat "$1")"
}
