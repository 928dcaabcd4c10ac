# Building this tree's Debian packages for the tests that install them,
# sourced by them. The one place that knows how the packages are made:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/debs.sh"
#   orlet_debs BUILD_DIR OUT_DIR || fail "no packages"
#   dpkg -i "$simulator_deb" "$system_deb"
#
# orlet_debs BUILD_DIR OUT_DIR
#   Builds the packages orlet and orlet-simulator from the build tree into
#   OUT_DIR and sets system_deb and simulator_deb to their paths. Status 0
#   when both exist; on failure the packager's output is on standard output.
orlet_debs() {
  local build=$1 out=$2
  mkdir -p "$out"
  if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/packager.log" 2>&1; then
    cat "$out/packager.log"
    return 1
  fi
  system_deb=$(ls "$out"/orlet_*.deb 2>/dev/null | head -n 1)
  simulator_deb=$(ls "$out"/orlet-simulator_*.deb 2>/dev/null | head -n 1)
  [ -f "$system_deb" ] && [ -f "$simulator_deb" ]
}
