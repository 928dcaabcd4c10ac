#!/usr/bin/env bash
# The real Uninstaller as a person uses it on a desktop (Xvfb, openbox, keys
# from xdotool, a button pressed through AT-SPI): Return starts the removal
# and confirms both sheets, the real engine runs the real helper tool (as
# root, which needs no password, so no authentication agent appears and the
# engine's watcher waits for one in its event loop), the completion sheet
# opens, and its Quit button ends the program: the watcher is gone once the engine has returned, and the
# program ends with status 0 when main's return tears down what it used.
# The bundle is a copy of the built one whose removal scripts remove nothing.
#
# Needs root (the helper tool repairs itself without polkit only for root),
# Xvfb, openbox, xdotool and AT-SPI (python3-pyatspi); exits 77 (skipped)
# otherwise.
#
# usage: quit-after-removal-test.sh UNINSTALLER_APP LSAN_SUPPRESSIONS
# (the leak checker's suppressions for the sanitizer build: the system
# libraries' own)
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../support/wait.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  [ -f "${work:-}/err" ] && echo "--- the Uninstaller's standard error:" && cat "$work/err"
  exit 1
}

[ $# -eq 2 ] || { echo "usage: $0 UNINSTALLER_APP LSAN_SUPPRESSIONS" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || skip "the helper tool repairs itself without polkit only for root"
for program in /usr/bin/Xvfb /usr/bin/openbox /usr/bin/xdotool /usr/bin/dbus-daemon /usr/libexec/at-spi-bus-launcher; do
  [ -x "$program" ] || skip "$program is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

work=$(mktemp -d /tmp/uninstaller-quit-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
if findmnt -no OPTIONS --target "$work" | grep -qw nosuid; then
  skip "/tmp is mounted nosuid, so the helper tool's set-user-ID copy cannot work there"
fi

bundle=$work/Uninstaller.app
cp -a "$1" "$bundle"
printf '#!/bin/sh\necho "Removed nothing: a test bundle."\n' >"$bundle/Contents/Resources/uninstall.ss"
printf '#!/bin/sh\necho "The per-user part ran."\n' >"$bundle/Contents/Resources/usr_uninstall.ss"
chmod 755 "$bundle/Contents/Resources/uninstall.ss" "$bundle/Contents/Resources/usr_uninstall.ss"
mkdir -p "$work/home" "$work/tmp"

# A private X server on a display it chooses, and a window manager.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>/dev/null &
pids+=($!)
wait_for 30 grep -q . "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")
openbox >/dev/null 2>&1 &
pids+=($!)
# openbox runs once the root window names the current desktop.
wait_for 30 xdotool get_desktop >/dev/null 2>&1 || fail "openbox did not start"

# A session bus with the accessibility bus, as a desktop has them.
DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --print-address=1 --print-pid=4 4>"$work/bus.pid") ||
  skip "no session bus"
export DBUS_SESSION_BUS_ADDRESS
pids+=("$(cat "$work/bus.pid")")
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)

env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" DISPLAY="$DISPLAY" LANGUAGE=en \
  DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  LSAN_OPTIONS="suppressions=$2" \
  QT_QPA_PLATFORM=xcb "$bundle/Contents/MacOS/Uninstaller" >"$work/out" 2>"$work/err" &
app=$!
pids+=("$app")

# The program's visible windows; a sheet is one of them.
windows() { xdotool search --onlyvisible --pid "$app" 2>/dev/null | sort; }
seen=""
# Waits for a visible window of the program that was not seen before and
# makes it the active one; its id in $window.
next_window() {
  local candidate
  window=""
  new_window() {
    for candidate in $(windows); do
      case " $seen " in *" $candidate "*) ;; *) window=$candidate; return 0 ;; esac
    done
    return 1
  }
  wait_for 60 new_window || fail "no $1 appeared"
  seen="$seen $window"
  xdotool windowactivate --sync "$window" || fail "the $1 could not be activated"
}

next_window "main window"
xdotool key Return  # Uninstall…, the default button
next_window "first confirmation sheet"
xdotool key Return  # its default: proceed
next_window "warning sheet"
xdotool key Return  # proceed: the engine runs
next_window "completion sheet"
grep -q "waiting for SecurityAgent to exist" "$work/err" || fail "the engine's watcher did not run"
# The engine has returned: of the threads that carry the program's name (the
# main thread, and those started without a name, as the watcher is; Qt names
# its own), only the main thread is left.
unnamed=$(grep -cx Uninstaller /proc/"$app"/task/*/comm | awk -F: '{ n += $2 } END { print n }')
[ "$unnamed" -eq 1 ] || fail "threads outlived the engine: $(cat /proc/"$app"/task/*/comm | tr '\n' ' ')"
# From Restart, the sheet's default button, back to Quit.
# Quit, as a screen reader user presses it: the button of that name in the
# window that says the software has been removed, through AT-SPI, whatever
# has the focus.
/usr/bin/python3 - "$app" <<'PRESS' || fail "the completion sheet's Quit button could not be pressed"
import sys, time
import pyatspi

def find(node, test):
    if test(node):
        return node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            found = find(child, test)
            if found is not None:
                return found
    return None

pid = int(sys.argv[1])
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    desktop = pyatspi.Registry.getDesktop(0)
    for app in (desktop.getChildAtIndex(i) for i in range(desktop.childCount)):
        if app is None or app.get_process_id() != pid:
            continue
        for window in (app.getChildAtIndex(k) for k in range(app.childCount)):
            if window is None or find(window, lambda n: n.getRoleName() == "label" and
                                      "has been removed" in (n.name or "")) is None:
                continue
            button = find(window, lambda n: n.getRoleName() == "push button" and n.name == "Quit")
            if button is not None:
                button.queryAction().doAction(0)
                sys.exit(0)
    time.sleep(0.1)

def dump(node, depth):
    print("  " * depth + node.getRoleName() + " " + repr(node.name), file=sys.stderr)
    for i in range(min(node.childCount, 50)):
        child = node.getChildAtIndex(i)
        if child is not None:
            dump(child, depth + 1)

desktop = pyatspi.Registry.getDesktop(0)
print("no such button; what AT-SPI shows:", file=sys.stderr)
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    if app is not None and app.get_process_id() == pid:
        dump(app, 1)
sys.exit(1)
PRESS

ended() { ! kill -0 "$app" 2>/dev/null; }
wait_for 30 ended || fail "Quit did not end the Uninstaller"
wait "$app"
status=$?
[ "$status" -eq 0 ] || fail "the Uninstaller ended with status $status"
echo "ok: Quit after a real removal ends the Uninstaller with status 0"
