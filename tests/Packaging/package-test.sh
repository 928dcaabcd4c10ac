#!/usr/bin/env bash
# Builds the Debian packages from this build tree, checks their control
# fields and contents, then installs and purges them in a throwaway root
# (dpkg --root with its own database) and checks that nothing of theirs is
# left there.
#
# usage: package-test.sh BUILD_DIR INSTALL_PREFIX
set -euo pipefail
build=$1
prefix=${2:-/usr}
fail() { echo "FAIL: $*"; exit 1; }
for tool in cpack dpkg dpkg-deb desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d /tmp/orlet-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
system=$(ls "$work"/out/orlet_*_amd64.deb "$work"/out/orlet_*.deb 2>/dev/null | head -1)
simulator=$(ls "$work"/out/orlet-simulator_*.deb 2>/dev/null | head -1)
[ -f "$system" ] || fail "no orlet package"
[ -f "$simulator" ] || fail "no orlet-simulator package"

# Control fields.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$system" Package)" = orlet ] || fail "system package name"
[ "$(field "$simulator" Package)" = orlet-simulator ] || fail "simulator package name"
version=$(field "$system" Version)
[ -n "$version" ] && [ "$(field "$simulator" Version)" = "$version" ] || fail "versions differ"
depends=$(field "$system" Depends)
for dep in "orlet-simulator (= $version)" pkexec polkitd libqt6widgets6 libexpat1 libc6; do
  case "$depends" in *"$dep"*) ;; *) fail "orlet does not depend on $dep: $depends" ;; esac
done
case "$(field "$simulator" Depends)" in *libsystemd0*) ;; *) fail "orlet-simulator does not depend on libsystemd0" ;; esac
for pkg in "$system" "$simulator"; do
  control=$(dpkg-deb --ctrl-tarfile "$pkg" | tar -t)
  for script in ./postinst ./prerm ./postrm; do
    grep -qx "$script" <<<"$control" || fail "$(basename "$pkg") has no ${script#./}"
  done
done

# Contents: each package holds its own pieces, and no file is in both.
dpkg-deb -c "$system" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/system.files"
dpkg-deb -c "$simulator" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/simulator.files"
for f in $prefix/libexec/orlet/ConfigService $prefix/lib/systemd/system/ConfigService.service \
         /usr/share/polkit-1/actions/com.corvane.orlet.policy $prefix/bin/orletctl $prefix/bin/SystemPreferences \
         $prefix/Library/PreferencePanes/SettingsPane.prefPane/Contents/Info.plist \
         $prefix/Library/PreferencePanes/SettingsPane.prefPane/Contents/MacOS/SettingsPane \
         $prefix/lib/orlet/Applications/Uninstaller.app/Contents/MacOS/Uninstaller \
         $prefix/lib/orlet/Applications/Uninstaller.app/Contents/MacOS/UninstallerHelper \
         $prefix/share/applications/orlet-settings.desktop $prefix/share/applications/orlet-uninstaller.desktop \
         $prefix/share/icons/hicolor/scalable/apps/orlet-settings.svg $prefix/share/man/man1/orletctl.1 \
         $prefix/share/man/man8/ConfigService.8 $prefix/share/doc/Orlet/README.md; do
  grep -qx "$f" "$work/system.files" || fail "orlet lacks $f"
done
for f in $prefix/bin/orletsim $prefix/lib/systemd/system/orletsim.service $prefix/share/man/man1/orletsim.1; do
  grep -qx "$f" "$work/simulator.files" || fail "orlet-simulator lacks $f"
done
common=$(comm -12 "$work/system.files" "$work/simulator.files")
[ -z "$common" ] || fail "files in both packages: $common"
if [ "$prefix" = /usr ] && grep -q '^/usr/local/' "$work/system.files" "$work/simulator.files"; then
  fail "files under /usr/local"
fi

# Every program and plug-in finds its libraries once installed: nothing points
# into the build tree, and the package's own libraries are found relative to
# the program ($ORIGIN), so ldd resolves them in the unpacked tree too.
mkdir -p "$work/unpacked"
dpkg-deb -x "$system" "$work/unpacked"
dpkg-deb -x "$simulator" "$work/unpacked"
while read -r f; do
  if file -b "$work/unpacked$f" | grep -q ELF; then
    if readelf -d "$work/unpacked$f" | grep -E 'R(UN)?PATH' | grep -q "$build"; then
      fail "$f looks for libraries in the build tree"
    fi
    if ldd "$work/unpacked$f" 2>&1 | grep -q 'not found'; then
      ldd "$work/unpacked$f"
      fail "$f does not find its libraries"
    fi
  fi
done < <(cat "$work/system.files" "$work/simulator.files")
for entry in "$work/unpacked$prefix"/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "$(basename "$entry") does not validate"
  exec_path=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$work/unpacked$exec_path" ] || fail "$(basename "$entry") runs $exec_path, which the package does not hold"
done

# Install and purge in a throwaway root with its own dpkg database.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
(cd "$root" && find . | sort) >"$work/before.tree"
dpkg_root() {
  dpkg --root="$root" --admindir="$root/var/lib/dpkg" --force-not-root --force-script-chrootless \
       --force-depends --log=/dev/null "$@"
}
dpkg_root -i "$simulator" "$system" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
dpkg_root --status orlet | grep -q '^Status: install ok installed' || fail "orlet not installed"
dpkg_root --status orlet-simulator | grep -q '^Status: install ok installed' || fail "orlet-simulator not installed"
[ -x "$root$prefix/bin/orletctl" ] && [ -x "$root$prefix/bin/orletsim" ] || fail "programs not installed"
"$root$prefix/bin/orletctl" --help >/dev/null || fail "the installed orletctl does not run"

# The packaged uninstaller's removal script leaves the package to dpkg: run
# as the uninstaller runs it (from inside its bundle), it removes the package
# once no program from the bundle runs, and the package database agrees.
. "$(dirname "${BASH_SOURCE[0]}")/../support/wait.sh"
removal=$root$prefix/lib/orlet/Applications/Uninstaller.app/Contents/Resources/uninstall.ss
[ -x "$removal" ] || fail "the package holds no removal script at $removal"
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ORLET_ROOT="$root" "$removal" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; fail "the removal script failed"; }
grep -q "installed from the Debian package orlet" "$work/uninstall.log" ||
  { cat "$work/uninstall.log"; fail "the removal script did not leave the package to dpkg"; }
# The detached finisher (a copy of the script) ends once dpkg has finished.
finisher_done() { ! pgrep -f -- "orlet-uninstall-.* --after-quit .* $prefix/lib/orlet/Applications/Uninstaller.app\$" >/dev/null; }
wait_for 60 finisher_done || fail "the uninstall's finisher did not end"
dpkg_root --status orlet 2>/dev/null | grep -q '^Status: deinstall ok config-files' ||
  fail "the package was not removed after the uninstall: $(dpkg_root --status orlet 2>&1 | grep ^Status)"
[ ! -e "$root$prefix/bin/orletctl" ] || fail "orletctl is still there after the uninstall"
dpkg_root --status orlet-simulator | grep -q '^Status: install ok installed' ||
  fail "the uninstall removed the simulator's package too"
dpkg_root --purge orlet orlet-simulator >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
# dpkg keeps its own database files; nothing else of the packages may remain.
(cd "$root" && find . | sort) | grep -v '^\./var/lib/dpkg' >"$work/after.tree"
grep -v '^\./var/lib/dpkg' "$work/before.tree" >"$work/before.clean"
if ! diff -u "$work/before.clean" "$work/after.tree"; then fail "the purge left files behind"; fi
echo "PASS: packages $(basename "$system") and $(basename "$simulator") build, install and purge cleanly"
