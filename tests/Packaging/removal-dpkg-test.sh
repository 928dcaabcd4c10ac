#!/usr/bin/env bash
# The packaged software removed by its own uninstaller, against the
# machine's full package database: in a private mount namespace whose /usr,
# /etc and /var are overlays of the machine's own (writes land in a tmpfs and
# vanish with the namespace) and whose /run is empty, the packages are
# installed with dpkg, then the installed uninstaller's removal runs through
# the real helper tool (the engine client stands in for the window), and
# `dpkg -l` and `dpkg --verify` must agree with what the log says:
#   - while the package database cannot answer, nothing is removed and the
#     log says so: the package stays installed and complete;
#   - otherwise the removal is left to dpkg: once the uninstaller has quit,
#     the package is removed, and the simulator's package is untouched.
# Runs as root; exits 77 (skipped) where namespaces or overlays are refused.
#
# usage: removal-dpkg-test.sh SOURCE_DIR PREFIX ENGINE_CLIENT
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../support/wait.sh"
. "$here/debs.sh"

fail() {
  echo "FAIL: $*"
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

if [ "${1:-}" != --inside ]; then
  [ $# -eq 3 ] || { echo "usage: $0 SOURCE_DIR PREFIX ENGINE_CLIENT" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || skip "needs root for a private mount namespace"
  for tool in dpkg-buildpackage dpkg unshare; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace allowed here"
  work=$(mktemp -d /tmp/orlet-removal-dpkg-XXXXXX)
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  orlet_debs "$1" "$work/debs" || fail "the packages could not be built"
  unshare -m --propagation private bash "$0" --inside "$@" "$work" "$system_deb" "$simulator_deb"
  exit $?
fi

shift
build=$1 prefix=$2 client=$3 work=$4 system_deb=$5 simulator_deb=$6

# The machine's own /usr, /etc and /var below writable layers; /run empty, so
# that no maintainer script reaches the machine's systemd.
mkdir -p "$work/layers"
mount -t tmpfs -o mode=0755 tmpfs "$work/layers" || skip "cannot mount a tmpfs"
for place in usr etc var; do
  mkdir -p "$work/layers/$place/upper" "$work/layers/$place/work"
  mount -t overlay overlay \
    -o "lowerdir=/$place,upperdir=$work/layers/$place/upper,workdir=$work/layers/$place/work" "/$place" ||
    skip "cannot lay an overlay over /$place"
done
mount -t tmpfs -o mode=0755 tmpfs /run || skip "cannot mount a tmpfs on /run"

dpkg --force-depends -i "$simulator_deb" "$system_deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "dpkg -i"; }
status_of() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | tr -d ' '; }
[ "$(status_of orlet)" = ii ] || fail "orlet is not installed: $(status_of orlet)"
[ -z "$(dpkg --verify orlet orlet-simulator)" ] || fail "the fresh install does not verify: $(dpkg --verify orlet)"

# The installed uninstaller, run as its window runs it: a copy of its bundle
# whose program is the engine client.
installed=$prefix/lib/orlet/Applications/Uninstaller.app
[ -x "$installed/Contents/MacOS/UninstallerHelper" ] || fail "the package holds no uninstaller at $installed"
bundle=$work/Uninstaller.app
cp -a "$installed" "$bundle"
cp "$client" "$bundle/Contents/MacOS/Uninstaller"
mkdir -p "$work/home" "$work/tmp"
uninstall() {  # $1: output file
  (cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" \
     "$bundle/Contents/MacOS/Uninstaller" >"$1" 2>"$1.err")
}
must_contain() {  # $1: file, $2: fixed text
  grep -qF -- "$2" "$1" || fail "expected \"$2\" in $(basename "$1"):
$(cat "$1")"
}

# ---- a package database that cannot answer ------------------------------------

cp /var/lib/dpkg/status "$work/status.saved"
echo 'not a status file' >/var/lib/dpkg/status
uninstall "$work/broken.out"
cp "$work/status.saved" /var/lib/dpkg/status
head -n 1 "$work/broken.out" | grep -qx "status=5364" || fail "a removal without answers from dpkg did not fail: $(cat "$work/broken.out")"
must_contain "$work/broken.out" "Stopped: could not find out whether the list of installed files"
[ "$(status_of orlet)" = ii ] || fail "orlet is no longer installed after a refused removal"
verify=$(dpkg --verify orlet orlet-simulator)
[ -z "$verify" ] || fail "a refused removal deleted package files:
$verify"
echo "ok: without answers from dpkg the removal stops, and dpkg agrees that nothing was touched"

# ---- the removal, left to dpkg -------------------------------------------------

uninstall "$work/removal.out"
head -n 1 "$work/removal.out" | grep -qx "status=0" || fail "the removal failed: $(cat "$work/removal.out" "$work/removal.out.err")"
must_contain "$work/removal.out" "installed from the Debian package orlet"
if grep -q "^Removed $prefix/" "$work/removal.out"; then
  fail "the log claims files removed by hand: $(cat "$work/removal.out")"
fi
# The detached finisher runs dpkg once the uninstaller's programs have quit.
finisher_done() { ! pgrep -f -- "orlet-uninstall-.* --after-quit .* $bundle\$" >/dev/null; }
wait_for 120 finisher_done || fail "the uninstall's finisher did not end"
[ "$(status_of orlet)" = rc ] || fail "dpkg does not show orlet removed: $(status_of orlet)"
[ ! -e "$prefix/bin/orletctl" ] || fail "orletctl is still there"
[ "$(status_of orlet-simulator)" = ii ] || fail "the simulator's package was touched"
verify=$(dpkg --verify orlet-simulator)
[ -z "$verify" ] || fail "the simulator's package lost files: $verify"
echo "ok: the package is left to dpkg, and dpkg -l and dpkg --verify agree with the log"
echo "removal dpkg test passed"
