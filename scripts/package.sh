#!/usr/bin/env bash
# Builds the Debian packages orlet, orlet-simulator and orlet-host (and their -dbgsym)
# with dpkg-buildpackage from a copy of this tree, checks them with lintian
# and puts them in build-package/packages/. Installs what is missing first,
# as the other commands do (ORLET_SKIP_DEPS=1 skips that).
#
# The copy keeps dpkg-buildpackage's work (debian/tmp, obj-*, the results it
# writes into the parent folder) out of the tree. ccache, when installed,
# makes a rebuild of unchanged sources quick.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ -n "${ORLET_SKIP_DEPS:-}" ] || "$top/scripts/install-deps.sh"
out=${1:-$top/build-package}
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
work=$out/source
rm -rf "$work" "$out/packages"
mkdir -p "$work/orlet-$version" "$out/packages"
# The tree as it stands, without build trees and version control.
tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./obj-\* -cf - . | tar -C "$work/orlet-$version" -xf -
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$out/ccache} CCACHE_BASEDIR=$work/orlet-$version
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
jobs=${ORLET_PACKAGE_JOBS:-$(nproc)}
(cd "$work/orlet-$version" &&
  DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" ORLET_CMAKE_EXTRA="${launcher[*]}" \
    dpkg-buildpackage -us -uc -b >"$out/dpkg-buildpackage.log" 2>&1) ||
  { tail -50 "$out/dpkg-buildpackage.log"; echo "package.sh: dpkg-buildpackage failed (log: $out/dpkg-buildpackage.log)" >&2; exit 1; }
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out/packages/"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$out"/packages/*.changes
fi
ls -1 "$out"/packages/*.deb
