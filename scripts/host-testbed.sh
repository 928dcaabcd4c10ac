#!/bin/sh
# orlethost on a test bed, for a machine without the hardware: umockdev plays
# a class-compliant USB sound adapter (Host/examples/usb-sound-adapter.umockdev,
# bound to snd-usb-audio, with card "Device"), the tests' ALSA control plugin
# plays that card's mixer controls, and a profile presents the adapter as an
# Orlet. Then the system's own programs run on it unchanged: ConfigService
# restores the saved levels, amixer reads them, orletctl shows the status.
# Everything lives in a temporary folder; nothing of the machine is touched.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
tmp=$(mktemp -d /tmp/orlethost-bed.XXXXXX)
trap 'kill $(cat "$tmp/pids" 2>/dev/null) 2>/dev/null || true; rm -rf "$tmp"' EXIT

# The shared folder as the package makes it.
mkdir -p "$tmp/profiles" "$tmp/root/var/lib/orlet" "$tmp/root/home"
chmod 1777 "$tmp/root/var/lib/orlet"
cp "$here/Host/examples/usb-sound-adapter.plist" "$tmp/profiles/"
echo "0 0 0" > "$tmp/controls"
# hw:CARD=... of any card is the plugin here: the bed has no kernel card.
cat > "$tmp/asound.conf" <<CONF
ctl_type.orlettest { lib "$build/tests/Host/libasound_module_ctl_orlettest.so" }
ctl.!hw { @args [ CARD ] @args.CARD { type string } type orlettest state "$tmp/controls" }
CONF
export ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$tmp/asound.conf
export ORLET_KERNEL_SOCKET=$tmp/kernel.sock ORLET_ROOT=$tmp/root HOME=$tmp/root/home
unset XDG_CONFIG_HOME XDG_DATA_HOME
export PATH="$build/Host:$build/orletctl:$build/StartupItem:$PATH" tmp

umockdev-run -d "$here/Host/examples/usb-sound-adapter.umockdev" -- sh -eu -c '
  echo "\$ orlethost profiles --profiles \$tmp/profiles"
  orlethost profiles --profiles "$tmp/profiles"
  orlethost install-driver >/dev/null
  mkfifo "$tmp/ready.fifo"
  orlethost serve --profiles "$tmp/profiles" --ready-fd 4 4>"$tmp/ready.fifo" 2>"$tmp/kernel.log" &
  echo $! >> "$tmp/pids"
  head -c 1 "$tmp/ready.fifo" >/dev/null
  echo "\$ orlethost list"
  orlethost list
  echo "\$ orletctl set output-volume -3.5; orletctl set monitor-mix -20; orletctl set input-gain 24"
  orletctl set output-volume -3.5 && orletctl set monitor-mix -20 && orletctl set input-gain 24
  echo 0 0 0 > "$tmp/controls"
  echo "(the card set back to its bottom; ConfigService starts and restores the saved levels)"
  ConfigService &
  echo $! >> "$tmp/pids"
  for i in $(seq 100); do [ "$(cat "$tmp/controls")" = "96 266 200" ] && break; sleep 0.05; done
  echo "\$ amixer -D hw:CARD=Device sget PCM; amixer -D hw:CARD=Device sget Mic"
  amixer -D hw:CARD=Device sget PCM | grep -E "Simple|Front Left"
  amixer -D hw:CARD=Device sget Mic | grep -E "Simple|Capture [0-9]|Mono: Playback"
  echo "\$ orletctl status"
  orletctl status
  echo "--- orlethost event log ---"
  cat "$tmp/kernel.log"
'
