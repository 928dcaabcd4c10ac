"""A private desktop for one test: Xvfb, the openbox window manager, a
session bus with the AT-SPI bus, and helpers to press real keys (xdotool)
and read window manager properties (xprop, xwininfo).

Nothing here touches the machine's display or buses: every server runs on
its own display number and socket in a private folder, and goes with the
session.
"""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time


class SessionError(Exception):
    pass


def wait_until(condition, what, timeout=10.0):
    """Polls `condition` (a window appearing has no descriptor to wait on)."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SessionError("timed out waiting for " + what)
        time.sleep(0.05)


class DesktopSession:
    def __init__(self, width=1280, height=1024):
        self.folder = tempfile.mkdtemp(prefix="orlet-desktop-")
        self.processes = []
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith(("QT_", "DBUS_", "AT_SPI", "XDG_", "DISPLAY", "WAYLAND"))}
        self.env["XDG_RUNTIME_DIR"] = self.folder
        self.env["HOME"] = self.folder
        try:
            self._start_x(width, height)
            self._start_window_manager()
            self._start_buses()
        except BaseException:
            self.close()
            raise

    def _spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def _start_x(self, width, height):
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                     "%dx%dx24" % (width, height)], pass_fds=(write_end,),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()  # written once the server is ready
        if not number:
            raise SessionError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def _start_window_manager(self):
        self._spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False), "openbox")

    def _start_buses(self):
        output = self.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1",
                           "--address=unix:dir=" + self.folder])
        address, pid = output.split("\n")[:2]
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address.strip()
        self.dbus_pid = int(pid)
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if os.access(launcher, os.X_OK):
            self._spawn([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)

    def run(self, argv, check=True):
        result = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise SessionError("%s failed: %s" % (" ".join(argv), result.stderr.strip()))
        return result.stdout

    # Keys and windows, as a person meets them.

    def key(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers"] + list(keys))

    def windows_of(self, pid):
        output = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        return [int(line) for line in output.split()]

    def activate(self, window):
        self.run(["xdotool", "windowactivate", "--sync", str(window)])

    def properties(self, window, *names):
        return self.run(["xprop", "-id", str(window)] + list(names))

    def geometry(self, window):
        """The window's area on the screen: x, y, width, height."""
        info = self.run(["xwininfo", "-id", str(window)])
        get = lambda label: int(re.search(label + r":\s+(-?\d+)", info).group(1))
        return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height"))

    def start_app(self, argv, extra_env):
        env = dict(self.env)
        env.update(extra_env)
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        app = App(subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True))
        self.processes.append(app.process)
        return app

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if getattr(self, "dbus_pid", None):
            try:
                os.kill(self.dbus_pid, 15)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.folder, ignore_errors=True)


class App:
    """A program under test; its standard output is collected line by line."""

    def __init__(self, process):
        self.process = process
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def close(self):
        """Once the program has ended: the rest of its output, then the pipe."""
        self._reader.join(timeout=5)
        self.process.stdout.close()

    @property
    def pid(self):
        return self.process.pid
