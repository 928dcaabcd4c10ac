#!/usr/bin/env bash
# Builds the Debian packages orlet, orlet-simulator and orlet-host from this
# tree as scripts/package.sh does (dpkg-buildpackage, then lintian, which must
# find no error or warning),
# checks their control fields and contents, then installs, upgrades, removes
# and purges them in a throwaway root (dpkg --root with its own database) and
# checks that the units are enabled there, that an administrator's disable
# survives an upgrade, that removing keeps the saved levels and that the purge
# leaves the tree as it was before the install.
#
# usage: package-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
top=$1
build=$2
prefix=/usr
fail() { echo "FAIL: $*"; exit 1; }
for tool in dpkg-buildpackage dpkg dpkg-deb lintian desktop-file-validate deb-systemd-helper systemctl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
# The maintainer scripts start and stop units where /run/systemd/system
# exists; a root other than this machine's must never reach its systemd, so
# where systemd runs, the test runs in a private mount namespace that hides it.
if [ -z "${ORLET_PACKAGE_TEST_PRIVATE:-}" ] && [ -d /run/systemd/system ]; then
  command -v unshare >/dev/null || { echo "SKIP: systemd runs here and unshare is missing"; exit 77; }
  exec unshare -m --propagation private env ORLET_PACKAGE_TEST_PRIVATE=1 bash "$0" "$@"
fi
[ -z "${ORLET_PACKAGE_TEST_PRIVATE:-}" ] || mount -t tmpfs -o mode=0755 tmpfs /run/systemd

work=$(mktemp -d /tmp/orlet-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
# One compiler cache for the package builds of every build tree (the
# packages do not depend on the tree's own options), so later runs are quick.
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
CCACHE_DIR=${CCACHE_DIR:-$top/build-package/ccache} ORLET_SKIP_DEPS=1 ORLET_PACKAGE_JOBS=$jobs \
  bash "$top/scripts/package.sh" "$work/out" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; fail "scripts/package.sh failed (dpkg-buildpackage or lintian)"; }
packages=$work/out/packages
system=$(ls "$packages"/orlet_*.deb 2>/dev/null | head -1)
simulator=$(ls "$packages"/orlet-simulator_*.deb 2>/dev/null | head -1)
host=$(ls "$packages"/orlet-host_*.deb 2>/dev/null | head -1)
[ -f "$system" ] || fail "no orlet package"
[ -f "$simulator" ] || fail "no orlet-simulator package"
[ -f "$host" ] || fail "no orlet-host package"
ls "$packages"/orlet-dbgsym_*.deb "$packages"/orlet-simulator-dbgsym_*.deb "$packages"/orlet-host-dbgsym_*.deb \
  >/dev/null 2>&1 || fail "no -dbgsym packages"

# Control fields.
field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$system" Package)" = orlet ] || fail "system package name"
[ "$(field "$simulator" Package)" = orlet-simulator ] || fail "simulator package name"
[ "$(field "$host" Package)" = orlet-host ] || fail "host package name"
version=$(field "$system" Version)
[ -n "$version" ] && [ "$(field "$simulator" Version)" = "$version" ] && [ "$(field "$host" Version)" = "$version" ] ||
  fail "versions differ"
depends=$(field "$system" Depends)
# Either kernel will do: the simulator, or anything that provides orlet-kernel.
for dep in "orlet-simulator (= $version) | orlet-kernel (= $version)" pkexec polkitd libqt6widgets6 libexpat1 libc6; do
  case "$depends" in *"$dep"*) ;; *) fail "orlet does not depend on $dep: $depends" ;; esac
done
case "$(field "$simulator" Depends)" in *libsystemd0*) ;; *) fail "orlet-simulator does not depend on libsystemd0" ;; esac
for dep in libudev1 libasound2 libsystemd0; do
  case "$(field "$host" Depends)" in *"$dep"*) ;; *) fail "orlet-host does not depend on $dep" ;; esac
done
for kernel in "$simulator" "$host"; do
  [ "$(field "$kernel" Provides)" = "orlet-kernel (= $version)" ] ||
    fail "$(field "$kernel" Package) provides '$(field "$kernel" Provides)', not orlet-kernel"
done
[ "$(printf '%s\n' "$(field "$system" Description | head -1)" "$(field "$simulator" Description | head -1)" \
     "$(field "$host" Description | head -1)" | sort -u | wc -l)" = 3 ] || fail "two packages have the same description"

# Contents: each package holds its own pieces, and no file is in both.
dpkg-deb -c "$system" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/system.files"
dpkg-deb -c "$simulator" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/simulator.files"
dpkg-deb -c "$host" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/host.files"
for f in /usr/libexec/orlet/ConfigService /lib/systemd/system/orlet-config.service \
         /usr/share/polkit-1/actions/com.corvane.orlet.policy /usr/bin/orletctl \
         /usr/bin/orlet-preferences /usr/bin/orlet-plutil /usr/lib/orlet/SystemPreferences /usr/lib/orlet/plutil \
         /usr/lib/orlet/PreferencePanes/SettingsPane.prefPane/Contents/Info.plist \
         /usr/lib/orlet/PreferencePanes/SettingsPane.prefPane/Contents/MacOS/SettingsPane \
         /usr/lib/orlet/Applications/Uninstaller.app/Contents/MacOS/Uninstaller \
         /usr/lib/orlet/Applications/Uninstaller.app/Contents/MacOS/UninstallerHelper \
         /usr/share/applications/orlet-settings.desktop /usr/share/applications/orlet-uninstaller.desktop \
         /usr/share/icons/hicolor/scalable/apps/orlet-settings.svg /usr/share/man/man1/orletctl.1.gz \
         /usr/share/man/man1/orlet-preferences.1.gz /usr/share/man/man1/orlet-plutil.1.gz \
         /usr/share/man/man8/ConfigService.8.gz /usr/share/doc/orlet/README.md.gz /usr/share/doc/orlet/copyright; do
  grep -qx "$f" "$work/system.files" || fail "orlet lacks $f"
done
for f in /usr/bin/orletsim /lib/systemd/system/orletsim.service /usr/share/man/man1/orletsim.1.gz \
         /usr/share/doc/orlet-simulator/copyright; do
  grep -qx "$f" "$work/simulator.files" || fail "orlet-simulator lacks $f"
done
for f in /usr/bin/orlethost /lib/systemd/system/orlethost.service /usr/share/orlet/profiles/corvane-orlet.plist \
         /usr/share/man/man1/orlethost.1.gz /usr/share/doc/orlet-host/copyright; do
  grep -qx "$f" "$work/host.files" || fail "orlet-host lacks $f"
done
for pair in "system simulator" "system host" "simulator host"; do
  read -r a b <<<"$pair"
  common=$(comm -12 "$work/$a.files" "$work/$b.files")
  [ -z "$common" ] || fail "files in both the $a's and the $b's packages: $common"
done
if grep -E '^/(System|Users|Library)/|^/usr/Library/|^/usr/local/' "$work/system.files" "$work/simulator.files" \
     "$work/host.files"; then
  fail "files in the platform's folders or in /usr/local"
fi
# Every program in /usr/bin and /usr/sbin has a manual page.
while read -r f; do
  case $f in /usr/bin/*|/usr/sbin/*)
    name=$(basename "$f")
    grep -qE "^/usr/share/man/man[18]/$name\.[18]\.gz\$" "$work/system.files" "$work/simulator.files" "$work/host.files" ||
      fail "$f has no manual page" ;;
  esac
done < <(cat "$work/system.files" "$work/simulator.files" "$work/host.files")

# Every program and plug-in finds its libraries once installed: nothing points
# into the build tree, and the package's own libraries are found relative to
# the program ($ORIGIN), so ldd resolves them in the unpacked tree too.
mkdir -p "$work/unpacked"
dpkg-deb -x "$system" "$work/unpacked"
dpkg-deb -x "$simulator" "$work/unpacked"
dpkg-deb -x "$host" "$work/unpacked"
while read -r f; do
  if file -b "$work/unpacked$f" | grep -q ELF; then
    if readelf -d "$work/unpacked$f" | grep -E 'R(UN)?PATH' | grep -qE "$build|$work|$top"; then
      fail "$f looks for libraries in the build tree"
    fi
    case $(file -b "$work/unpacked$f") in *"not stripped"*) fail "$f is not stripped" ;; esac
    if ldd "$work/unpacked$f" 2>&1 | grep -q 'not found'; then
      ldd "$work/unpacked$f"
      fail "$f does not find its libraries"
    fi
  fi
done < <(cat "$work/system.files" "$work/simulator.files" "$work/host.files")
for entry in "$work/unpacked$prefix"/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "$(basename "$entry") does not validate"
  exec_path=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$work/unpacked$exec_path" ] || fail "$(basename "$entry") runs $exec_path, which the package does not hold"
done

# Install and purge in a throwaway root with its own dpkg database.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
# The folders systemd's own packages make, where the units' links and
# deb-systemd-helper's records go: they are not the packages' to remove.
mkdir -p "$root/etc/systemd/system" "$root/var/lib/systemd"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
(cd "$root" && find . | sort) >"$work/before.tree"
dpkg_root() {
  dpkg --root="$root" --admindir="$root/var/lib/dpkg" --force-not-root --force-script-chrootless \
       --force-depends --log=/dev/null "$@"
}
dpkg_root -i "$simulator" "$host" "$system" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
dpkg_root --status orlet | grep -q '^Status: install ok installed' || fail "orlet not installed"
dpkg_root --status orlet-simulator | grep -q '^Status: install ok installed' || fail "orlet-simulator not installed"
dpkg_root --status orlet-host | grep -q '^Status: install ok installed' || fail "orlet-host not installed"
[ -x "$root$prefix/bin/orlethost" ] || fail "orlethost not installed"
# The shipped profile is one orlethost loads.
"$root$prefix/bin/orlethost" profiles --profiles "$root$prefix/share/orlet/profiles" >"$work/profiles.out" ||
  { cat "$work/profiles.out"; fail "orlethost refuses the shipped profile"; }
grep -q '^loaded .*corvane-orlet.plist: device 2f1d:1a37' "$work/profiles.out" ||
  fail "orlethost profiles: $(cat "$work/profiles.out")"
[ -x "$root$prefix/bin/orletctl" ] && [ -x "$root$prefix/bin/orletsim" ] || fail "programs not installed"
"$root$prefix/bin/orletctl" --help >/dev/null || fail "the installed orletctl does not run"
[ "$(stat -c %a "$root/var/lib/orlet")" = 1777 ] || fail "the shared folder is not made with mode 1777"
# Enabled on the first install, also in a root that systemd does not run.
wants=$root/etc/systemd/system
for link in multi-user.target.wants/orletsim.service multi-user.target.wants/orlet-config.service \
            orletsim.service.wants/orlet-config.service multi-user.target.wants/orlethost.service \
            orlethost.service.wants/orlet-config.service; do
  [ -L "$wants/$link" ] || fail "the install did not enable $link"
done
# An administrator's disable survives an upgrade.
systemctl --root="$root" --quiet disable orlet-config.service
dpkg_root -i "$system" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "dpkg -i (upgrade)"; }
[ ! -e "$wants/multi-user.target.wants/orlet-config.service" ] || fail "the upgrade enabled the disabled service again"
[ -L "$wants/multi-user.target.wants/orletsim.service" ] || fail "the upgrade disabled the kernel"
# What a life with the system leaves: the driver installed and saved levels.
mkdir -p "$work/home"
env -i PATH=/usr/bin:/bin ORLET_ROOT="$root" HOME="$work/home" "$root$prefix/bin/orletsim" install-driver >/dev/null ||
  fail "orletsim install-driver"
shared_file=$(env -i ORLET_ROOT="$root" HOME="$work/home" "$root$prefix/bin/orletctl" paths | sed -n 's/^shared-file //p')
[ "$shared_file" = "$root/var/lib/orlet/Preferences/com.corvane.usb.orlet.driver.plist" ] ||
  fail "orletctl paths names the shared file $shared_file"
[ -f "$shared_file" ] || fail "install-driver wrote no shared preferences file"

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
[ -f "$shared_file" ] || fail "removing the package removed the saved levels"
dpkg_root --status orlet-simulator | grep -q '^Status: install ok installed' ||
  fail "the uninstall removed the simulator's package too"
dpkg_root --status orlet-host | grep -q '^Status: install ok installed' ||
  fail "the uninstall removed the host's package too"
dpkg_root --purge orlet orlet-simulator orlet-host >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
# dpkg keeps its own database files; nothing else of the packages may remain.
(cd "$root" && find . | sort) | grep -v '^\./var/lib/dpkg' >"$work/after.tree"
grep -v '^\./var/lib/dpkg' "$work/before.tree" >"$work/before.clean"
if ! diff -u "$work/before.clean" "$work/after.tree"; then fail "the purge left files behind"; fi
echo "PASS: packages $(basename "$system"), $(basename "$simulator") and $(basename "$host") build lintian-clean, install, upgrade, remove and purge cleanly"
