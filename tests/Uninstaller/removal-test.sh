#!/usr/bin/env bash
# A real removal, staged: `cmake --install` into a private root (DESTDIR),
# then what the uninstaller runs: uninstall.ss and the pruning tools as the
# helper tool does (no arguments), and usr_uninstall.ss as the user, from an
# uninstaller bundle laid out as the application's. The file tree before the
# install and after the uninstall must be the same: nothing of ours left,
# nothing else touched, the shared preferences file kept.
#
# usage: removal-test.sh BUILD_DIR PREFIX UNINSTALL_SS USR_UNINSTALL_SS PRUNE_MIDI PRUNE_LOGIN_ITEM REMOVE_LISTED
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/wait.sh"

fail() {
  echo "FAIL: $*"
  exit 1
}
[ $# -eq 7 ] || { echo "usage: $0 BUILD_DIR PREFIX UNINSTALL_SS USR_UNINSTALL_SS PRUNE_MIDI PRUNE_LOGIN_ITEM REMOVE_LISTED" >&2; exit 2; }
build=$1 prefix=$2 uninstall_ss=$3 usr_uninstall_ss=$4 prune_midi=$5 prune_login_item=$6 remove_listed=$7

work=$(mktemp -d /tmp/orlet-removal-XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root home=$work/home tmp=$work/tmp
uid=$(id -u)

# Every object with its type, mode, size (files) and target (links).
# (Folder sizes depend on the file system's history, so only files keep theirs.)
snapshot() {
  (cd "$work" && find root home tmp \( -type f -printf '%p f %m %s\n' \) -o \( -type l -printf '%p l %l\n' \) \
     -o -printf '%p %y %m\n' | sort)
}
must_contain() {  # $1: file, $2: fixed text
  grep -qF -- "$2" "$1" || fail "expected \"$2\" in $(basename "$1"):
$(cat "$1")"
}

# ---- the machine before the install: other software and the user's things -

# An empty package database: the script asks dpkg who owns what.
empty_dpkg_database() {  # $1: root
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
  touch "$1/var/lib/dpkg/status" "$1/var/lib/dpkg/available"
}
empty_dpkg_database "$root"

mkdir -p "$root$prefix/bin" "$root/usr/share/polkit-1/actions" "$root/etc/xdg/autostart" \
         "$root/etc/wireplumber/wireplumber.conf.d" "$root/etc/systemd/system/multi-user.target.wants" \
         "$root/var/lib/orlet/Preferences"
echo 'another program' >"$root$prefix/bin/other-tool"
echo '<policyconfig/>' >"$root/usr/share/polkit-1/actions/org.example.other.policy"
ln -s /lib/systemd/system/other.service "$root/etc/systemd/system/multi-user.target.wants/other.service"
echo 'saved levels' >"$root/var/lib/orlet/Preferences/com.corvane.usb.orlet.driver.plist"
printf '[Desktop Entry]\nName=Looks like ours\n' >"$root/etc/xdg/autostart/com.corvane.orlet.Lookalike.desktop"
printf '# not the Orlet'"'"'s\n' >"$root/etc/wireplumber/wireplumber.conf.d/60-corvane-orlet-midi-other.conf"

mkdir -p "$home/.local/share/orlet/PreferencePanes/Other.prefPane/Contents" "$home/.config/autostart" \
         "$home/.local/share/applications" "$home/.config/wireplumber/wireplumber.conf.d" \
         "$home/.local/share/Other" "$tmp/TemporaryItems.$uid"
chmod 700 "$tmp/TemporaryItems.$uid"
echo 'someone else' >"$home/.local/share/Other/data"
printf '[Desktop Entry]\nName=Editor\n' >"$home/.config/autostart/editor.desktop"
# A link with our name to a file with our marker is the user's, not ours.
printf '[Desktop Entry]\nX-Corvane-Orlet-Component=login-item\n' >"$home/kept-by-the-user.desktop"
ln -s "$home/kept-by-the-user.desktop" "$home/.config/autostart/com.corvane.orlet.Linked.desktop"

snapshot >"$work/before.txt"

# ---- the install ----------------------------------------------------------

DESTDIR=$root cmake --install "$build" >"$work/install.log" 2>&1 || fail "install failed: $(cat "$work/install.log")"
manifest=$root$prefix/share/orlet/install-manifest.txt
[ -f "$manifest" ] || fail "no manifest at $manifest"

# The manifest lists exactly the files and folders the install added.
snapshot >"$work/installed.txt"
comm -13 "$work/before.txt" "$work/installed.txt" | sed 's/ .*//; s|^root||' | sort >"$work/added.txt"
sed -n 's/^\(file\|folder\) //p' "$manifest" | sort >"$work/listed.txt"
diff "$work/listed.txt" "$work/added.txt" >"$work/diff.txt" || fail "manifest and install differ:
$(cat "$work/diff.txt")"
grep -qx "file $prefix/bin/orletsim" "$manifest" || fail "orletsim missing from the manifest"
grep -q "^folder $prefix/bin\$" "$manifest" && fail "the manifest claims a folder that existed before"
echo "ok: the manifest lists exactly what the install placed"

# ---- what the system placed during its life, outside the install ----------

ln -s "$prefix/lib/systemd/system/orletsim.service" "$root/etc/systemd/system/orletsim.service"
ln -s /etc/systemd/system/orletsim.service "$root/etc/systemd/system/multi-user.target.wants/orletsim.service"
ln -s "$prefix/lib/systemd/system/orlet-config.service" \
      "$root/etc/systemd/system/multi-user.target.wants/orlet-config.service"
printf '[Desktop Entry]\nType=Application\nExec=ConfigService\nX-Corvane-Orlet-Component=login-item\n' \
  >"$root/etc/xdg/autostart/com.corvane.orlet.ConfigService.desktop"
printf '# X-Corvane-Orlet-Component: midi\nmonitor.alsa.rules = []\n' \
  >"$root/etc/wireplumber/wireplumber.conf.d/50-corvane-orlet-midi.conf"

mkdir -p "$home/.local/share/orlet/PreferencePanes/SettingsPane.prefPane/Contents/MacOS"
cat >"$home/.local/share/orlet/PreferencePanes/SettingsPane.prefPane/Contents/Info.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.corvane.orlet.SettingsPane</string>
</dict>
</plist>
EOF
echo pane >"$home/.local/share/orlet/PreferencePanes/SettingsPane.prefPane/Contents/MacOS/SettingsPane"
printf '[Desktop Entry]\nX-Corvane-Orlet-Component=login-item\n' >"$home/.config/autostart/com.corvane.orlet.Levels.desktop"
printf '[Desktop Entry]\nX-Corvane-Orlet-Component=menu-entry\n' \
  >"$home/.local/share/applications/com.corvane.orlet.Uninstaller.desktop"
printf -- '-- X-Corvane-Orlet-Component: midi\n' \
  >"$home/.config/wireplumber/wireplumber.conf.d/51-corvane-orlet-midi.lua"
mkdir -p "$home/.local/share/Corvane" "$tmp/TemporaryItems.$uid/Corvane"
echo tool >"$home/.local/share/Corvane/UninstallerHelper"
echo tool >"$tmp/TemporaryItems.$uid/Corvane/UninstallerHelper"

# ---- the uninstall, as the uninstaller runs it ----------------------------

bundle=$work/Uninstaller.app
mkdir -p "$bundle/Contents/Resources" "$bundle/Contents/MacOS"
cp "$uninstall_ss" "$usr_uninstall_ss" "$bundle/Contents/Resources/"
cp "$prune_midi" "$prune_login_item" "$remove_listed" "$bundle/Contents/MacOS/"

# The helper tool's part: the script, then the pruning tools, no arguments.
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ORLET_ROOT="$root" "$bundle/Contents/Resources/uninstall.ss" \
  >"$work/root.log" 2>&1 || fail "uninstall.ss failed: $(cat "$work/root.log")"
for tool in PruneMIDI PruneLoginItem; do
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ORLET_ROOT="$root" "$bundle/Contents/MacOS/$tool" \
    >>"$work/root.log" 2>&1 || fail "$tool failed: $(cat "$work/root.log")"
done
# The user's part, asked to remove the MIDI set-up as well.
env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$tmp" "$bundle/Contents/Resources/usr_uninstall.ss" \
  "$bundle/Contents/MacOS/PruneMIDI" >"$work/user.log" 2>&1 || fail "usr_uninstall.ss failed: $(cat "$work/user.log")"

snapshot >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >"$work/diff.txt" || fail "the tree after the uninstall differs from before:
$(cat "$work/diff.txt")
--- log:
$(cat "$work/root.log" "$work/user.log")"
echo "ok: the tree after the uninstall is the tree before the install"

must_contain "$work/root.log" "Removed $prefix/bin/orletsim"
must_contain "$work/root.log" "Removed the link /etc/systemd/system/orletsim.service that started orletsim.service."
must_contain "$work/root.log" "Kept the shared preferences file /var/lib/orlet/Preferences/com.corvane.usb.orlet.driver.plist"
must_contain "$work/root.log" "Removed the login item $root/etc/xdg/autostart/com.corvane.orlet.ConfigService.desktop."
must_contain "$work/root.log" "Left $root/etc/xdg/autostart/com.corvane.orlet.Lookalike.desktop in place"
must_contain "$work/root.log" "Removed the MIDI set-up file $root/etc/wireplumber/wireplumber.conf.d/50-corvane-orlet-midi.conf."
must_contain "$work/user.log" "Removed the Orlet settings pane"
must_contain "$work/user.log" "Removed the login item $home/.config/autostart/com.corvane.orlet.Levels.desktop."
must_contain "$work/user.log" "Removed the MIDI set-up file $home/.config/wireplumber/wireplumber.conf.d/51-corvane-orlet-midi.lua."
must_contain "$work/user.log" "Removed the menu entry"
must_contain "$work/user.log" "Left $home/.config/autostart/com.corvane.orlet.Linked.desktop in place: it is not a plain file"
must_contain "$work/user.log" "Removed the uninstaller's helper tool copy $home/.local/share/Corvane/UninstallerHelper."
echo "ok: the log says what was removed and what was kept"

# Once removed, there is nothing left to remove, and that is no failure.
env -i PATH=/usr/bin:/bin ORLET_ROOT="$root" "$bundle/Contents/Resources/uninstall.ss" >"$work/again.log" 2>&1 ||
  fail "a second run failed: $(cat "$work/again.log")"
must_contain "$work/again.log" "is not installed here"

# ---- an uninstaller installed with the software ---------------------------

# It uses the manifest that lists it and removes the rest at once; its own
# bundle (still needed after the script) and the manifest go as soon as no
# program from the bundle runs any more.
other=$work/other
write_installed_uninstaller() {
  mkdir -p "$other/opt/orlet/Uninstaller.app/Contents/Resources" "$other/opt/orlet/Uninstaller.app/Contents/MacOS" \
           "$other/opt/orlet/bin" "$other/opt/orlet/share/orlet"
  cp "$uninstall_ss" "$other/opt/orlet/Uninstaller.app/Contents/Resources/"
  cp "$remove_listed" "$other/opt/orlet/Uninstaller.app/Contents/MacOS/"
  cp /bin/sleep "$other/opt/orlet/Uninstaller.app/Contents/MacOS/Uninstaller"
  empty_dpkg_database "$other"
  echo program >"$other/opt/orlet/bin/orletsim"
  cat >"$other/opt/orlet/share/orlet/install-manifest.txt" <<'EOF'
prefix /opt/orlet
file /opt/orlet/bin/orletsim
file /opt/orlet/Uninstaller.app/Contents/Resources/uninstall.ss
file /opt/orlet/Uninstaller.app/Contents/MacOS/Uninstaller
file /opt/orlet/Uninstaller.app/Contents/MacOS/RemoveListed
file /opt/orlet/share/orlet/install-manifest.txt
folder /opt/orlet/Uninstaller.app/Contents/Resources
folder /opt/orlet/Uninstaller.app/Contents/MacOS
folder /opt/orlet/Uninstaller.app/Contents
folder /opt/orlet/Uninstaller.app
folder /opt/orlet/share/orlet
folder /opt/orlet/share
folder /opt/orlet/bin
folder /opt/orlet
EOF
}
write_installed_uninstaller
# The "uninstaller" runs while the script does, as it does for real.
"$other/opt/orlet/Uninstaller.app/Contents/MacOS/Uninstaller" 60 &
running=$!
trap 'kill "$running" 2>/dev/null; rm -rf "$work"' EXIT
env -i PATH=/usr/bin:/bin ORLET_ROOT="$other" "$other/opt/orlet/Uninstaller.app/Contents/Resources/uninstall.ss" \
  >"$work/own.log" 2>&1 || fail "the installed uninstaller's run failed: $(cat "$work/own.log")"
[ ! -e "$other/opt/orlet/bin" ] || fail "the installed uninstaller left its software: $(cat "$work/own.log")"
[ -f "$other/opt/orlet/Uninstaller.app/Contents/Resources/uninstall.ss" ] || fail "it removed itself while running"
[ -f "$other/opt/orlet/share/orlet/install-manifest.txt" ] || fail "it removed the manifest that lists itself"
must_contain "$work/own.log" "The uninstaller itself (/opt/orlet/Uninstaller.app) is removed as soon as you quit it."
if grep -q "Kept the folder" "$work/own.log"; then fail "it called the uninstaller's folders foreign: $(cat "$work/own.log")"; fi
kill "$running"; wait "$running" 2>/dev/null || true
# The finisher looks once a second; give it a few.
wait_for 10 test ! -e "$other/opt/orlet"
[ ! -e "$other/opt/orlet" ] || fail "the bundle, the manifest or their folders stayed after the uninstaller quit: $(find "$other/opt")"
echo "ok: an installed uninstaller removes the rest at once and itself once it has quit"

# ---- a manifest another account could have changed ------------------------

write_installed_uninstaller
chmod 666 "$other/opt/orlet/share/orlet/install-manifest.txt"
status=0
env -i PATH=/usr/bin:/bin ORLET_ROOT="$other" "$other/opt/orlet/Uninstaller.app/Contents/Resources/uninstall.ss" \
  >"$work/tampered.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a writable manifest was used (status $status): $(cat "$work/tampered.log")"
must_contain "$work/tampered.log" "may have been changed by another account"
echo "ok: a manifest others may write is refused"

echo "removal test passed"
