# Building this tree's Debian packages for the tests that install them,
# sourced by them. The one place that knows how the packages are made:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/debs.sh"
#   orlet_debs SOURCE_DIR OUT_DIR || fail "no packages"
#   dpkg -i "$simulator_deb" "$system_deb"
#
# orlet_debs SOURCE_DIR OUT_DIR
#   Builds the packages orlet and orlet-simulator from the source tree with
#   scripts/package.sh (dpkg-buildpackage, then lintian) into OUT_DIR and sets
#   system_deb and simulator_deb to their paths. Status 0 when both exist; on
#   failure the packager's output is on standard output. The compiler cache
#   is the source tree's build-package/ccache, shared by every test that
#   builds the packages, so the second build is quick.
orlet_debs() {
  local top=$1 out=$2
  local jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
  mkdir -p "$out"
  if ! CCACHE_DIR=${CCACHE_DIR:-$top/build-package/ccache} ORLET_SKIP_DEPS=1 ORLET_PACKAGE_JOBS=$jobs \
      bash "$top/scripts/package.sh" "$out" >"$out/packager.log" 2>&1; then
    cat "$out/packager.log"
    return 1
  fi
  system_deb=$(ls "$out"/packages/orlet_*.deb 2>/dev/null | head -n 1)
  simulator_deb=$(ls "$out"/packages/orlet-simulator_*.deb 2>/dev/null | head -n 1)
  [ -f "$system_deb" ] && [ -f "$simulator_deb" ]
}
