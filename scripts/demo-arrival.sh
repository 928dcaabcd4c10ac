#!/usr/bin/env bash
# A short demonstration of the road of a device arrival, in a private root:
# saved levels in the shared preferences file, the simulated kernel, an Orlet
# that another driver has claimed, and ConfigService putting it right.
# Usage: demo-arrival.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
orletsim="$build/Simulator/orletsim"
orletctl="$build/orletctl/orletctl"
service="$build/StartupItem/ConfigService"
plutil="$build/Platform/CoreFoundation/plutil/plutil"

root=$(mktemp -d /tmp/orlet-demo.XXXXXX)
sim_pid=; service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

export ORLET_ROOT="$root" HOME="$root/home" ORLETSIM_SOCKET="$root/run/kernel.sock"
mkdir -p "$HOME"

say() { printf '\n\033[1m%s\033[0m\n' "$*"; }
field() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1], {}, {"d": d}))' "$1"; }
# Polls until the condition over `orletsim show` holds (at most 10 s).
wait_for() {
  local expr=$1 i
  for i in $(seq 100); do
    if [ "$("$orletsim" show "$id" | field "$expr")" = True ]; then return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for: $expr" >&2
  return 1
}

say "1. The saved levels, as the settings pane left them in the shared preferences file"
prefs=$("$orletctl" paths | sed -n 's/^shared-file //p')
mkdir -p "$(dirname "$prefs")"
cat > "$prefs" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Input Gain</key>
	<integer>24</integer>
	<key>Monitor Mix</key>
	<integer>-480</integer>
	<key>Output Volume</key>
	<integer>-160</integer>
</dict>
</plist>
PLIST
echo "   $prefs"
"$plutil" -p "$prefs" | sed 's/^/   /'
echo "   (input gain 24, output volume -160 = -10.0, monitor mix -480 = -30.0 as the pane shows them)"

say "2. Starting the simulated kernel (orletsim), which stands in for the I/O Registry and the drivers"
mkfifo "$root/ready"
"$orletsim" serve --ready-fd 3 3>"$root/ready" 2>"$root/orletsim.log" &
sim_pid=$!
head -c1 "$root/ready" >/dev/null
echo "   listening on $ORLETSIM_SOCKET"

say "3. Plugging in an Orlet that ANOTHER driver has claimed (the Corvane driver will claim it after a re-enumeration)"
id=$("$orletsim" plug --driver other --after-reenumerate primary)
"$orletsim" show "$id" | field '"   device %s: driver=%s, levels at the device=%s, re-enumerations=%s" % (d["id"], d["driver"], d["levels"], d["reenumerations"])'

say "4. Starting ConfigService"
"$service" &
service_pid=$!
wait_for 'd["reenumerations"] >= 1 and d["driver"] == "primary" and d["levels"] == [24, -160, -480]'
"$orletsim" show "$id" | field '"   re-enumerations: %s (ConfigService asked the USB stack to drop and re-announce the device)\n   driver now:      %s (the Corvane driver claimed the re-announced device)\n   connections:     %s open (ConfigService connected to the driver user client and listens to its data queue)\n   levels at the device: %s (input gain, output volume, monitor mix, from the file)" % (d["reenumerations"], d["driver"], sum(1 for c in d["connections"] if c["alive"]), d["levels"])'

say "5. What the simulated kernel saw"
grep -E 'plug|re-?enumerat|driver|connection|record|method 1002' "$root/orletsim.log" | sed 's/^/   /' | tail -n 20

say "6. Stopping ConfigService with SIGINT"
kill -INT "$service_pid"
status=0; wait "$service_pid" || status=$?
service_pid=
echo "   ConfigService stopped in order and exited with status $status; the kernel saw it go:"
grep -E 'method (6|1) called|connection closed' "$root/orletsim.log" | sed 's/^/   /' | tail -n 5
echo "   (it ended its data-queue listener, sent Close, and closed the connection)"
