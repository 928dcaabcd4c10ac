#!/usr/bin/env bash
# The main command: installs what is missing, builds, and runs the demonstration
# on the simulated kernel.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
# The build's own lines only when it fails, so that the story below reads clearly.
build_log=$(mktemp)
# Only what the story runs: the kernel, the service, plutil, and the host with
# the settings pane (the tests and benchmarks are the test command's).
demo_targets=(orletsim ConfigService plutil SystemPreferences SettingsPane)
if ! "$top/scripts/build.sh" release "${demo_targets[@]}" >"$build_log" 2>&1; then
  cat "$build_log"
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"
echo "Built in $top/build."
if [ -x "$top/scripts/demo-arrival.sh" ]; then
  # Sourced rather than run, so that its kernel and device are still there for
  # the settings pane below; its clean-up runs when this script ends.
  source "$top/scripts/demo-arrival.sh" "$top/build"

  say "7. The settings pane in SystemPreferences, against the same Orlet"
  "$orletsim" install-driver >/dev/null   # what the driver's installer leaves: its kext and version
  "$orletsim" stream "$id" 48000 >/dev/null
  shot="$build/settingspane-demo.png"
  before=$(wc -l <"$root/orletsim.log")
  display=(); [ -n "${DISPLAY:-}" ] || display=(xvfb-run -a)   # no display: a virtual one
  "${display[@]}" "$build/Platform/PreferencePanes/SystemPreferences/SystemPreferences" \
    --pane "$build/PreferencePane/SettingsPane.prefPane" --screenshot "$shot" --settle-ms 1000 2>/dev/null
  tail -n +"$((before + 1))" "$root/orletsim.log" | grep -E 'connection (opened|closed)|method 1 called' | sed 's/^/   /'
  echo "   (the pane connected, showed status, rate, versions and the levels, saved them and disconnected)"
  echo "   screenshot of the pane: $shot"
  exit 0
fi
echo "Built. Programs in $top/build:"
find "$top/build" -maxdepth 3 -type f -perm -u+x \( -name orletsim -o -name ConfigService -o -name plutil -o -name UninstallerHelper \) | sort
