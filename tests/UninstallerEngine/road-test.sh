#!/usr/bin/env bash
# The whole road of an uninstall as an ordinary user, through real pkexec and
# polkitd on a private system bus: `cmake --install` of this build, then the
# engine (run from an uninstaller bundle by the engine client, as the window
# runs it) places the helper tool, which repairs itself through pkexec and the
# runner that the project's polkit action names (a "no" for that action
# refuses the removal, whatever pkexec's generic action says), runs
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
# usage: road-test.sh BUILD PREFIX CLIENT HELPER PRUNE_MIDI PRUNE_LOGIN_ITEM UNINSTALL_SS USR_UNINSTALL_SS REMOVE_LISTED
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/private-polkit.sh"

if [ "${1:-}" != --inside ]; then
  [ $# -eq 9 ] || { echo "usage: $0 BUILD PREFIX CLIENT HELPER PRUNE_MIDI PRUNE_LOGIN_ITEM UNINSTALL_SS USR_UNINSTALL_SS REMOVE_LISTED" >&2; exit 2; }
  polkit_road_prerequisites
  case $2 in
    /usr/local | /usr/local/* | /opt/*) ;;
    *) skip "the install prefix $2 cannot be replaced by a private folder for the test" ;;
  esac
  user=orlet-uninstall
  polkit_test_user "$user"
  polkit_work_folder /tmp/uninstall-road-XXXXXX
  unshare -m --propagation private bash "$0" --inside "$@" "$user" "$work"
  exit $?
fi

shift
build=$1 prefix=$2 client=$3 helper=$4 prune_midi=$5 prune_login_item=$6 uninstall_ss=$7 usr_uninstall_ss=$8
remove_listed=$9
user=${10} work=${11}
uid=$(id -u "$user")
gid=$(id -g "$user")
actions=/usr/share/polkit-1/actions
home=$work/home

# A private prefix, bus, rules and action folder.
mkdir -p "$prefix"
mount -t tmpfs -o mode=0755 tmpfs "$prefix" || skip "cannot mount a tmpfs on $prefix"
private_polkit_folders "$work"

# What is there before: another program in the prefix, the user's home.
mkdir -p "$prefix/bin" "$home/.local/share" "$work/tmp"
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

start_private_bus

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
cp "$prune_midi" "$prune_login_item" "$remove_listed" "$bundle/Contents/MacOS/"
cp "$uninstall_ss" "$usr_uninstall_ss" "$bundle/Contents/Resources/"
chmod -R a+rX "$bundle"

# Under the sanitizer build the leak checker cannot run in a set-user-ID
# process, so the client and the tool run without it.
run_uninstaller() {
  out=$(cd "$work" && setpriv --reuid="$uid" --regid="$gid" --clear-groups \
        env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$work/tmp" \
        "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        "$bundle/Contents/MacOS/Uninstaller" --prune-midi 2>"$work/err")
  err=$(cat "$work/err")
}

# The administrator's "no" for the project's action refuses the removal,
# although pkexec's generic action would let anything run.
write_polkit_rules 10-orlet-uninstall.rules "$user" YES NO
start_polkitd "$work/polkitd.log"
run_uninstaller
head -n 1 <<<"$out" | grep -qx "status=5362" || fail "the refused uninstall did not give 5362: $out / $err"
grep -q "PrivSec: AEWP returned -60005" <<<"$err" || fail "the launch was not refused: $err"
[ -f "$prefix/bin/orletsim" ] || fail "the refused uninstall removed files"
echo "ok: the administrator's no for the action refuses the removal"

write_polkit_rules 10-orlet-uninstall.rules "$user" NO YES
start_polkitd "$work/polkitd.log"
run_uninstaller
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
