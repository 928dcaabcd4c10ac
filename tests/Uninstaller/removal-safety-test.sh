#!/usr/bin/env bash
# The removal script against what another account or another installation
# can put in its way, in staged roots (ORLET_ROOT) of hand-made
# installations: a symbolic link or a foreign folder above a listed file, a
# manifest swapped while it is read, files that a Debian package or another
# manifest also claims, a package database that cannot answer, and programs
# of other accounts that the finisher must not wait for. Runs as root.
#
# usage: removal-safety-test.sh PREFIX UNINSTALL_SS REMOVE_LISTED
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/wait.sh"

fail() {
  echo "FAIL: $*"
  exit 1
}
[ $# -eq 3 ] || { echo "usage: $0 PREFIX UNINSTALL_SS REMOVE_LISTED" >&2; exit 2; }
prefix=$1 uninstall_ss=$2 remove_listed=$3
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root to play another account"; exit 77; }
nobody=65534
manifest=$prefix/share/orlet/install-manifest.txt

work=$(mktemp -d /tmp/orlet-removal-safety-XXXXXX)
chmod 755 "$work"  # another account runs programs from below it
pids=
trap 'for p in $pids; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

# A fake syslog: the finisher reports through logger.
mkdir -p "$work/bin"
printf '#!/bin/sh\n[ "$1" = -t ] && shift 2\necho "$*" >>%s/syslog\n' "$work" >"$work/bin/logger"
chmod 755 "$work/bin/logger"

# The uninstaller bundle the script runs from, outside every staged root.
bundle=$work/Uninstaller.app
mkdir -p "$bundle/Contents/Resources" "$bundle/Contents/MacOS"
cp "$uninstall_ss" "$bundle/Contents/Resources/"
cp "$remove_listed" "$bundle/Contents/MacOS/"

# A staged root with an empty package database and one file of ours.
stage() {  # $1: name; prints the root
  local root=$work/$1
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root$prefix/bin" "$root/etc" \
           "$root$(dirname "$manifest")"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  echo program >"$root$prefix/bin/orletsim"
  echo "$root"
}
# Writes the manifest of root $1: the prefix, the lines given, itself.
write_manifest() {  # $1: root, $2...: lines
  local root=$1
  shift
  { echo "prefix $prefix"; printf '%s\n' "$@"; echo "file $manifest"; } >"$root$manifest"
}
run_removal() {  # $1: root, $2: log; the status is the script's
  env -i PATH="$work/bin:/usr/sbin:/usr/bin:/sbin:/bin" ORLET_ROOT="$1" "${@:3}" \
    "$bundle/Contents/Resources/uninstall.ss" >"$2" 2>&1
}
must_contain() {  # $1: file, $2: fixed text
  grep -qF -- "$2" "$1" || fail "expected \"$2\" in $(basename "$1"):
$(cat "$1")"
}

# ---- folders above a listed file --------------------------------------------

root=$(stage folders)
echo 'not ours' >"$root/etc/bait"
# A link standing for a folder of ours, into /etc of the staged root.
mkdir -p "$root$prefix/lib"
ln -s ../../../etc "$root$prefix/lib/orlet"
mkdir -p "$root$prefix/share/foreign"
echo 'theirs' >"$root$prefix/share/foreign/data"
chown -R "$nobody:$nobody" "$root$prefix/share/foreign"
write_manifest "$root" "file $prefix/bin/orletsim" "file $prefix/lib/orlet/bait" "file $prefix/share/foreign/data"
status=0
run_removal "$root" "$work/folders.log" || status=$?
[ "$status" -eq 1 ] || fail "refused paths did not fail the removal (status $status): $(cat "$work/folders.log")"
[ -f "$root/etc/bait" ] || fail "a file was removed through a symbolic link: $(cat "$work/folders.log")"
[ -f "$root$prefix/share/foreign/data" ] || fail "a file was removed from another account's folder"
[ ! -e "$root$prefix/bin/orletsim" ] || fail "our own file stayed: $(cat "$work/folders.log")"
[ -f "$root$manifest" ] || fail "the manifest went although files had to stay"
must_contain "$work/folders.log" "Left $prefix/lib/orlet/bait in place: the folder $prefix/lib/orlet above it is a symbolic link."
must_contain "$work/folders.log" "Left $prefix/share/foreign/data in place: the folder $prefix/share/foreign above it belongs to another account (user id $nobody)."
echo "ok: nothing is removed through a symbolic link or another account's folder"

# ---- a manifest another account swaps while it is read -----------------------

root=$(stage swapped)
echo 'not ours' >"$root/etc/passwd-like"
folder=$root$(dirname "$manifest")
write_manifest "$root" "file $prefix/bin/orletsim"
chmod 644 "$root$manifest"
# The account owns the manifest's folder, so it can rename root's file away
# and put its own in its place, over and over.
printf 'prefix %s\nfile /etc/passwd-like\n' "$prefix" >"$folder/evil"
chown "$nobody:$nobody" "$folder" "$folder/evil"
setpriv --reuid=$nobody --regid=$nobody --clear-groups sh -c '
  cd "$1" || exit 1
  while :; do
    mv -f install-manifest.txt spare; mv -f evil install-manifest.txt
    mv -f install-manifest.txt evil; mv -f spare install-manifest.txt
  done 2>/dev/null' swapper "$folder" &
pids="$pids $!"
for run in $(seq 1 20); do
  status=0
  run_removal "$root" "$work/swapped.log" || status=$?
  [ -f "$root/etc/passwd-like" ] || fail "run $run removed a file the swapped-in manifest named: $(cat "$work/swapped.log")"
  [ "$status" -eq 1 ] || fail "run $run used a manifest in a folder another account owns: $(cat "$work/swapped.log")"
  must_contain "$work/swapped.log" "may have been changed by another account"
done
kill $pids 2>/dev/null; wait 2>/dev/null; pids=
# A folder of root's that everybody may write is no better, nor is a
# manifest that others may write.
for weak in folder file; do
  root=$(stage "writable-$weak")
  write_manifest "$root" "file $prefix/bin/orletsim"
  case $weak in
    folder) chmod 777 "$root$(dirname "$manifest")" ;;
    file) chmod 666 "$root$manifest" ;;
  esac
  status=0
  run_removal "$root" "$work/writable.log" || status=$?
  [ "$status" -eq 1 ] && [ -f "$root$prefix/bin/orletsim" ] ||
    fail "a manifest with a writable $weak was used: $(cat "$work/writable.log")"
  must_contain "$work/writable.log" "may have been changed by another account"
done
echo "ok: a manifest in a folder that another account can change is never used"

# ---- files that others claim too ----------------------------------------------

root=$(stage claimed)
# The package owns the polkit action; a second installation in /usr lists
# another file outside our prefix.
cat >"$root/var/lib/dpkg/status" <<'EOF'
Package: orlet
Status: install ok installed
Maintainer: Orlet Test <test@example.invalid>
Architecture: all
Version: 1.0
Description: stand-in for the installed package

EOF
mkdir -p "$root/usr/share/polkit-1/actions" "$root/usr/share/orlet" "$root/usr/share/applications"
echo /usr/share/polkit-1/actions/com.corvane.orlet.policy >"$root/var/lib/dpkg/info/orlet.list"
echo '<policyconfig/>' >"$root/usr/share/polkit-1/actions/com.corvane.orlet.policy"
echo '[Desktop Entry]' >"$root/usr/share/applications/orlet-settings.desktop"
printf 'prefix /usr\nfile /usr/share/applications/orlet-settings.desktop\n' >"$root/usr/share/orlet/install-manifest.txt"
echo '[Desktop Entry]' >"$root/usr/share/applications/orlet-uninstaller.desktop"
write_manifest "$root" "file $prefix/bin/orletsim" "file /usr/share/polkit-1/actions/com.corvane.orlet.policy" \
  "file /usr/share/applications/orlet-settings.desktop" "file /usr/share/applications/orlet-uninstaller.desktop"
run_removal "$root" "$work/claimed.log" || fail "the removal failed: $(cat "$work/claimed.log")"
[ -f "$root/usr/share/polkit-1/actions/com.corvane.orlet.policy" ] || fail "the package's polkit action was removed"
[ -f "$root/usr/share/applications/orlet-settings.desktop" ] || fail "the other installation's file was removed"
[ ! -e "$root/usr/share/applications/orlet-uninstaller.desktop" ] || fail "our file outside the prefix stayed"
[ ! -e "$root$prefix/bin/orletsim" ] && [ ! -e "$root$manifest" ] || fail "our files stayed: $(cat "$work/claimed.log")"
must_contain "$work/claimed.log" "Left /usr/share/polkit-1/actions/com.corvane.orlet.policy in place: it belongs to the Debian package orlet as well."
must_contain "$work/claimed.log" "Left /usr/share/applications/orlet-settings.desktop in place: it belongs to the installation listed in /usr/share/orlet/install-manifest.txt as well."
echo "ok: files a package or another installation claims stay"

# ---- a package database that cannot answer -------------------------------------

for database in corrupt missing; do
  root=$(stage "database-$database")
  write_manifest "$root" "file $prefix/bin/orletsim"
  case $database in
    corrupt) echo 'not a status file' >"$root/var/lib/dpkg/status" ;;
    missing) rm -rf "$root/var/lib/dpkg" ;;
  esac
  status=0
  run_removal "$root" "$work/database.log" || status=$?
  [ "$status" -eq 1 ] || fail "$database database: status $status: $(cat "$work/database.log")"
  [ -f "$root$prefix/bin/orletsim" ] && [ -f "$root$manifest" ] ||
    fail "$database database: files were removed although ownership was unknown: $(cat "$work/database.log")"
  must_contain "$work/database.log" "Stopped: could not find out whether the list of installed files $manifest belongs to a Debian package"
done
echo "ok: when dpkg cannot say what it owns, nothing is removed"

# ---- the finisher waits only for the invoking account, and not for ever -------

# An uninstaller installed with the software, whose program another account
# (or, for the bound, the invoking account itself) keeps running.
for who in other invoking; do
  root=$(stage "finisher-$who")
  app=/opt/orlet/Uninstaller.app
  mkdir -p "$root$app/Contents/Resources" "$root$app/Contents/MacOS" "$root/opt/orlet/share/orlet"
  cp "$uninstall_ss" "$root$app/Contents/Resources/"
  cp "$remove_listed" "$root$app/Contents/MacOS/"
  cp /bin/sleep "$root$app/Contents/MacOS/Uninstaller"
  chmod -R a+rX "$root"
  cat >"$root/opt/orlet/share/orlet/install-manifest.txt" <<EOF
prefix /opt/orlet
file $app/Contents/Resources/uninstall.ss
file $app/Contents/MacOS/RemoveListed
file $app/Contents/MacOS/Uninstaller
file /opt/orlet/share/orlet/install-manifest.txt
folder $app/Contents/Resources
folder $app/Contents/MacOS
folder $app/Contents
folder $app
folder /opt/orlet/share/orlet
folder /opt/orlet/share
folder /opt/orlet
EOF
  if [ "$who" = other ]; then
    setpriv --reuid=$nobody --regid=$nobody --clear-groups "$root$app/Contents/MacOS/Uninstaller" 60 &
  else
    "$root$app/Contents/MacOS/Uninstaller" 60 &
  fi
  program=$!
  pids="$pids $program"
  runs_the_program() { [ "$(readlink "/proc/$program/exe" 2>/dev/null)" = "$root$app/Contents/MacOS/Uninstaller" ]; }
  wait_for 10 runs_the_program || fail "$who: the program did not start"
  rm -f "$work/syslog"
  env -i PATH="$work/bin:/usr/sbin:/usr/bin:/sbin:/bin" ORLET_ROOT="$root" ORLET_INVOKING_UID=0 ORLET_FINISH_WAIT=2 \
    "$root$app/Contents/Resources/uninstall.ss" >"$work/finisher.log" 2>&1 ||
    fail "$who: the installed uninstaller's run failed: $(cat "$work/finisher.log")"
  must_contain "$work/finisher.log" "The uninstaller itself ($app) is removed as soon as you quit it."
  # With the other account's program it does not wait at all; with the
  # invoking account's it stops waiting after ORLET_FINISH_WAIT seconds.
  wait_for 15 test ! -e "$root/opt/orlet" ||
    fail "$who: the finisher did not finish while the program ran: $(find "$root/opt"; cat "$work/syslog" 2>/dev/null)"
  kill -0 "$program" 2>/dev/null || fail "$who: the program ended before the finisher did; the test proves nothing"
  wait_for 5 grep -q "^Removed the uninstaller $app after it quit" "$work/syslog"
  if [ "$who" = other ]; then
    must_contain "$work/syslog" "Did not wait for process $program of user id $nobody, which runs $app/Contents/MacOS/Uninstaller from the uninstaller."
  else
    must_contain "$work/syslog" "Stopped waiting after 2 seconds for the uninstaller to quit (still running: process $program)"
  fi
  kill "$program" 2>/dev/null
done
echo "ok: the finisher waits only for the invoking account's programs, and for a bounded time"

echo "removal safety test passed"
