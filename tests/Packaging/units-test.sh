#!/usr/bin/env bash
# The systemd units, without a running systemd: each unit verifies in a
# staged root that holds its program where the unit names it, passes the
# offline security review at exposure 3.0 or less (orlethost.service, which
# runs as root for sysfs, is at 1.2), the service follows either kernel and
# the two kernels exclude each other, and the simulator and the service run the
# way its unit starts it (an account of its own, its runtime folder, the
# unit's environment, readiness on NOTIFY_SOCKET), writing nothing outside
# that folder: the kernel answers, and the service configures a plugged Orlet
# from the shared preferences file and ends in order on SIGINT.
#
# usage: units-test.sh UNIT_DIR ORLETSIM CONFIGSERVICE INSTALL_PREFIX HOST_UNIT ORLETHOST
set -euo pipefail
units=$1 orletsim=$2 service=$3 prefix=$4 host_unit=$5 orlethost=$6
fail() { echo "FAIL: $*"; exit 1; }
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
. "$(dirname "${BASH_SOURCE[0]}")/../support/wait.sh"

work=$(mktemp -d /tmp/orlet-units-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"

# --- verify and review ---------------------------------------------------------
root=$work/root
mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd" "$root$prefix/bin" "$root$prefix/libexec/orlet"
ln -s /lib/systemd/system "$root/usr/lib/systemd/system"  # the targets the units name
cp "$units/orletsim.service" "$units/orlet-config.service" "$host_unit" "$root/etc/systemd/system/"
cp "$orletsim" "$root$prefix/bin/orletsim"
cp "$orlethost" "$root$prefix/bin/orlethost"
cp "$service" "$root$prefix/libexec/orlet/ConfigService"
systemd-analyze verify --man=no --root="$root" "$root/etc/systemd/system/orletsim.service" \
  "$root/etc/systemd/system/orlethost.service" "$root/etc/systemd/system/orlet-config.service" ||
  fail "systemd-analyze verify"
for unit in orletsim orlethost orlet-config; do
  systemd-analyze security --offline=yes --threshold=30 "$root/etc/systemd/system/$unit.service" \
    >"$work/$unit.security" 2>&1 || { cat "$work/$unit.security"; fail "$unit.service is exposed above 3.0"; }
  sed -n 's/^→ Overall exposure level for \([^:]*\): \([0-9.]*\).*/\1 exposure \2/p' "$work/$unit.security"
done
# Either kernel carries the service, and neither is required of it: a
# requirement (Requires=, BindsTo=) on a kernel that is not installed would
# keep it from starting.
config=$units/orlet-config.service
grep -qx 'PartOf=orletsim.service orlethost.service' "$config" || fail "orlet-config.service is not part of both kernels"
grep -qx 'After=orletsim.service orlethost.service' "$config" || fail "orlet-config.service is not ordered after both kernels"
! grep -qE '^(Requires|BindsTo|Requisite)=' "$config" || fail "orlet-config.service requires one kernel"
grep -qx 'WantedBy=multi-user.target orletsim.service orlethost.service' "$config" ||
  fail "orlet-config.service is not started with either kernel"
grep -qx 'Conflicts=orletsim.service' "$host_unit" || fail "orlethost.service does not exclude the simulator"
# Both kernels serve the one socket from the one runtime folder.
for key in RuntimeDirectory Environment=ORLET; do
  [ "$(grep "^$key" "$units/orletsim.service")" = "$(grep "^$key" "$host_unit")" ] ||
    fail "the kernels' units differ in $key"
done

# --- run as the units do -------------------------------------------------------
[ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && command -v python3 >/dev/null ||
  { echo "PASS (verify and review only: running as the units' accounts needs root, setpriv and python3)"; exit 0; }
# Dynamic accounts: two unused user ids, one per unit.
kernel_uid=61931 service_uid=61932
run=$work/run  # stands for /run (%t)
mkdir -p "$run/orletsim" "$run/orlet-config"
chown "$kernel_uid:$kernel_uid" "$run/orletsim" && chmod 0755 "$run/orletsim"
chown "$service_uid:$service_uid" "$run/orlet-config" && chmod 0700 "$run/orlet-config"
# The unit's own environment, with /run and %t moved into the test's folder.
unit_env() {
  sed -n 's/^Environment=//p' "$units/$1.service" | sed -e "s|%t|$run|g" -e "s|^\([A-Z_]*=\)/run/|\1$run/|"
}
# As systemd starts a dynamic account's program: its ids, no groups, no new
# privileges, umask of the unit, HOME=/ and nothing else inherited.
as_unit() {
  local unit=$1 uid=$2 umask_value
  shift 2
  umask_value=$(sed -n 's/^UMask=//p' "$units/$unit.service")
  mapfile -t env_lines < <(unit_env "$unit")
  # Run in the background (`as_unit ... &`), this is the program's own process.
  umask "$umask_value"
  exec setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs \
    env -i PATH=/usr/bin:/bin HOME=/ "${env_lines[@]}" "$@"
}

# A staged system: the shared folder as the package makes it, with levels.
stage=$work/stage
mkdir -p "$stage/var/lib/orlet/Preferences"
chmod 01777 "$stage/var/lib/orlet" && chmod 0777 "$stage/var/lib/orlet/Preferences"
cat >"$stage/var/lib/orlet/Preferences/com.corvane.usb.orlet.driver.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Input Gain</key>
	<integer>12</integer>
	<key>Monitor Mix</key>
	<integer>-320</integer>
	<key>Output Volume</key>
	<integer>-48</integer>
</dict>
</plist>
PLIST
chmod 0644 "$stage/var/lib/orlet/Preferences/com.corvane.usb.orlet.driver.plist"
(cd "$stage" && find . -printf '%p %m %s\n' | sort) >"$work/stage.before"
cp "$orletsim" "$service" "$work/"

# The kernel: Type=notify, so readiness arrives on NOTIFY_SOCKET.
notify=$work/notify.sock
python3 - "$notify" >"$work/notify.log" 2>&1 <<'PY' &
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o666)
print(s.recv(4096).decode(), flush=True)
PY
pids+=($!)
wait_for 10 test -S "$notify" || fail "no notify socket"
mapfile -t kernel_env < <(unit_env orletsim)
socket=$(printf '%s\n' "${kernel_env[@]}" | sed -n 's/^ORLET_KERNEL_SOCKET=//p')
[ "$socket" = "$run/orletsim/kernel.sock" ] || fail "the kernel's unit names the socket $socket"
as_unit orletsim "$kernel_uid" NOTIFY_SOCKET="$notify" "$work/orletsim" serve 2>"$work/kernel.log" &
kernel=$!
pids+=($kernel)
wait_for 10 grep -q 'READY=1' "$work/notify.log" || { cat "$work/kernel.log"; fail "the kernel did not report readiness"; }
[ "$(stat -c %a "$socket")" = 666 ] || fail "the kernel's socket is not open to every account"

as_unit orlet-config "$service_uid" ORLET_ROOT="$stage" "$work/ConfigService" 2>"$work/service.log" &
service_pid=$!
pids+=($service_pid)
export ORLET_KERNEL_SOCKET=$socket
id=$("$work/orletsim" plug --driver primary)
configured() { "$work/orletsim" show "$id" | python3 -c 'import json,sys; sys.exit(json.load(sys.stdin)["levels"] != [12, -48, -320])'; }
wait_for 20 configured || { cat "$work/service.log"; "$work/orletsim" show "$id"; fail "the service did not restore the saved levels"; }

kill -INT "$service_pid"
status=0; wait "$service_pid" || status=$?
[ "$status" = 0 ] || { cat "$work/service.log"; fail "the service ended with $status on SIGINT"; }
kill -TERM "$kernel"
status=0; wait "$kernel" || status=$?
[ "$status" = 0 ] || { cat "$work/kernel.log"; fail "the kernel ended with $status on SIGTERM"; }

# Only the runtime folders were written to.
(cd "$stage" && find . -printf '%p %m %s\n' | sort) >"$work/stage.after"
diff -u "$work/stage.before" "$work/stage.after" || fail "the service changed the shared folder"
echo "PASS: the three units verify, are exposed at most 3.0, and the simulator and service run as their units start them"
