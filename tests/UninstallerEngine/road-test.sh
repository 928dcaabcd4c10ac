#!/usr/bin/env bash
# The whole road of an uninstall as an ordinary user, through real pkexec and
# polkitd on a private system bus: `cmake --install` of this build, then the
# engine (run from an uninstaller bundle by the engine client, as the window
# runs it) places the helper tool, which repairs itself through pkexec, runs
# uninstall.ss and the pruning tools as root, and the per-user script runs
# as the user. The file trees of the install prefix, the polkit action
# folder and the user's home before the install and after the uninstall must
# be the same.
#
# Everything happens in a private mount namespace: the install prefix is a
# fresh tmpfs there, /run/dbus, the polkit rules and the action folder are
# replaced there only, and the bus and polkitd end with it. Needs root to set
# up; exits 77 (skipped) otherwise.
#
# usage: road-test.sh BUILD PREFIX CLIENT HELPER PRUNE_MIDI PRUNE_LOGIN_ITEM UNINSTALL_SS USR_UNINSTALL_SS
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/wait.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}

if [ "${1:-}" != --inside ]; then
  [ $# -eq 8 ] || { echo "usage: $0 BUILD PREFIX CLIENT HELPER PRUNE_MIDI PRUNE_LOGIN_ITEM UNINSTALL_SS USR_UNINSTALL_SS" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || skip "needs root to create the test user and a private mount namespace"
  case $2 in
    /usr/local | /usr/local/* | /opt/*) ;;
    *) skip "the install prefix $2 cannot be replaced by a private folder for the test" ;;
  esac
  for program in /usr/bin/pkexec /usr/bin/pkcheck /usr/lib/polkit-1/polkitd /usr/bin/dbus-daemon \
                 /usr/bin/unshare /usr/bin/setpriv /usr/sbin/useradd; do
    [ -x "$program" ] || skip "$program is not installed"
  done
  [ -u /usr/bin/pkexec ] || skip "pkexec is not set-user-ID"
  user=orlet-uninstall
  id -u "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
    skip "cannot create the test user"
  work=$(mktemp -d /tmp/uninstall-road-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  if findmnt -no OPTIONS --target "$work" | grep -qw nosuid; then
    skip "/tmp is mounted nosuid, so no set-user-ID copy can work there"
  fi
  unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace allowed here"
  unshare -m --propagation private bash "$0" --inside "$@" "$user" "$work"
  exit $?
fi

shift
build=$1 prefix=$2 client=$3 helper=$4 prune_midi=$5 prune_login_item=$6 uninstall_ss=$7 usr_uninstall_ss=$8
user=$9 work=${10}
uid=$(id -u "$user")
gid=$(id -g "$user")
actions=/usr/share/polkit-1/actions
home=$work/home

# A private prefix, bus, rules and action folder.
mkdir -p "$prefix" /run/dbus /etc/polkit-1/rules.d
mount -t tmpfs -o mode=0755 tmpfs "$prefix" || skip "cannot mount a tmpfs on $prefix"
mount -t tmpfs -o mode=0755 tmpfs /run/dbus || skip "cannot mount a tmpfs"
mount -t tmpfs -o mode=0755 tmpfs /etc/polkit-1/rules.d || skip "cannot mount a tmpfs"
mkdir "$work/actions"
cp "$actions"/*.policy "$work/actions/"
rm -f "$work/actions/com.corvane.orlet.policy"
chmod -R a+rX "$work/actions"
mount --bind "$work/actions" "$actions" || skip "cannot bind the action folder"

# What is there before: another program in the prefix, the user's home.
mkdir -p "$prefix/bin" "$home/Library/Application Support" "$work/tmp"
echo 'another program' >"$prefix/bin/other-tool"
echo 'notes' >"$home/notes.txt"
chown -R "$uid:$gid" "$home" "$work/tmp"
snapshot() {
  find "$prefix" "$actions" "$home" \( -type f -printf '%p f %m %s %u\n' \) -o \( -type l -printf '%p l %l\n' \) \
    -o -printf '%p %y %m %u\n' | sort
}
snapshot >"$work/before.txt"

cmake --install "$build" >"$work/install.log" 2>&1 || fail "install failed: $(cat "$work/install.log")"
[ -f "$prefix/bin/orletsim" ] || fail "the install placed nothing in $prefix"
[ -f "$actions/com.corvane.orlet.policy" ] || fail "the install placed no polkit action"

bus_pid=$(dbus-daemon --system --fork --print-pid) || skip "cannot start a system bus"
polkitd_pid=
cleanup() {
  [ -n "$polkitd_pid" ] && kill "$polkitd_pid" 2>/dev/null
  kill "$bus_pid" 2>/dev/null
}
trap cleanup EXIT
cat >/etc/polkit-1/rules.d/10-orlet-uninstall.rules <<EOF
polkit.addRule(function(action, subject) {
  if (subject.user != "$user") return polkit.Result.NOT_HANDLED;
  if (action.id == "org.freedesktop.policykit.exec") return polkit.Result.YES;
  if (action.id == "com.corvane.orlet.privilege.admin") return polkit.Result.YES;
  return polkit.Result.NO;
});
EOF
chmod 644 /etc/polkit-1/rules.d/10-orlet-uninstall.rules
/usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
polkitd_pid=$!
# Ready when pkcheck gets an answer (127 means no authority yet).
authority_answers() {
  pkcheck --action-id org.freedesktop.policykit.exec --process $$ >/dev/null 2>&1
  [ $? -ne 127 ]
}
wait_for 10 authority_answers || skip "polkitd did not come up on the private bus: $(cat "$work/polkitd.log")"

# The uninstaller bundle, as the application carries its pieces.
bundle=$work/Uninstaller.app
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
cat >"$bundle/Contents/Info.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>Uninstaller</string>
</dict>
</plist>
EOF
cp "$client" "$bundle/Contents/MacOS/Uninstaller"
cp "$helper" "$bundle/Contents/MacOS/UninstallerHelper"
cp "$prune_midi" "$prune_login_item" "$bundle/Contents/MacOS/"
cp "$uninstall_ss" "$usr_uninstall_ss" "$bundle/Contents/Resources/"
chmod -R a+rX "$bundle"

# Under the sanitizer build the leak checker cannot run in a set-user-ID
# process, so the client and the tool run without it.
out=$(cd "$work" && setpriv --reuid="$uid" --regid="$gid" --clear-groups \
      env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$work/tmp" \
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
      "$bundle/Contents/MacOS/Uninstaller" --prune-midi 2>"$work/err")
err=$(cat "$work/err")
head -n 1 <<<"$out" | grep -qx "status=0" || fail "the uninstall failed: $out / $err"
grep -q "PrivSec: Calling AEWP" <<<"$err" || fail "the helper tool made no privileged launch: $err"
grep -qx "Removed $prefix/bin/orletsim" <<<"$out" || fail "the log does not show the removal: $out"
grep -q "^Found no login item of the Orlet support software in $home/.config/autostart.\$" <<<"$out" ||
  fail "the per-user part did not run: $out"
echo "ok: the uninstall ran through pkexec and logged what it removed"

snapshot >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >"$work/diff.txt" || fail "the tree after the uninstall differs from before:
$(cat "$work/diff.txt")
--- log:
$out"
echo "ok: the tree after the uninstall is the tree before the install"
echo "road test passed"
