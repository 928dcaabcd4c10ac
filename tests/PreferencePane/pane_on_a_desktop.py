#!/usr/bin/python3
"""The settings pane as a person meets it on a desktop: a private X server
with a window manager (openbox), real key presses (xdotool) and a screen
reader's view (AT-SPI on a private session bus).

    pane_on_a_desktop.py SYSTEM_PREFERENCES PANE_BUNDLE ORLETSIM UNINSTALLER

Checks the window's title, WM_CLASS (the menu entry's StartupWMClass) and
icon; that Tab reaches a web link and Return follows it (no browser here, so
the pane says so under the links); what AT-SPI shows of the links (role
link, a press action) and the sliders (their value text, as the readout
beside them); Ctrl+W closing the window and Ctrl+Q quitting, each ending the
host with status 0. The Uninstaller beside it: its WM_CLASS (its menu
entry's StartupWMClass), its icon, and Ctrl+Q. Every wait is on a
condition, with a deadline.
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

SYSTEM_PREFERENCES, PANE, ORLETSIM, UNINSTALLER = sys.argv[1:5]
DEADLINE = 20.0


def wait_for(condition, what):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run(*args, env):
    return subprocess.run(args, env=env, capture_output=True, text=True, check=False).stdout.strip()


def start_desktop(folder):
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    env.update(HOME=folder, XDG_RUNTIME_DIR=folder, LANGUAGE="en", LC_ALL="C.UTF-8",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", NO_AT_BRIDGE="0")
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise AssertionError("Xvfb did not start")
        display += chunk
    os.close(read)
    env["DISPLAY"] = ":" + display.decode().strip()
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         env=env, capture_output=True, text=True, check=True).stdout.split()
    env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
    os.environ.update(DISPLAY=env["DISPLAY"], DBUS_SESSION_BUS_ADDRESS=bus[0])
    children = [xvfb,
                subprocess.Popen(["openbox"], env=env, stderr=subprocess.DEVNULL),
                subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
                                 stderr=subprocess.DEVNULL)]
    return env, children, int(bus[1])


def open_window(arguments, env):
    program = subprocess.Popen(arguments, env=env, stderr=subprocess.DEVNULL)
    window = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--pid", str(program.pid), env=env),
                      "the window of " + arguments[0]).split()[0]
    return program, window


def press(window, keys, env):
    """Keys as a person types them: to the focused window, through XTEST."""
    run("xdotool", "windowactivate", "--sync", window, env=env)
    wait_for(lambda: run("xdotool", "getactivewindow", env=env) == window, "the window to have the focus")
    run("xdotool", "key", "--clearmodifiers", keys, env=env)


def open_pane(env):
    return open_window([SYSTEM_PREFERENCES, "--pane", PANE], env)


def accessible_app(pid):
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        return None
    return wait_for(find, "the host on the accessibility bus")


def find_all(root, predicate):
    found = []
    for i in range(root.childCount):
        child = root.getChildAtIndex(i)
        if child is None:
            continue
        if predicate(child):
            found.append(child)
        found.extend(find_all(child, predicate))
    return found


def text_of(node):
    return node.queryText().getText(0, -1) if "Text" in pyatspi.listInterfaces(node) else node.name


def main():
    with tempfile.TemporaryDirectory() as folder:
        env, children, bus_pid = start_desktop(folder)
        env["ORLET_ROOT"] = os.path.join(folder, "root")
        env["ORLETSIM_SOCKET"] = os.path.join(folder, "kernel.sock")
        os.makedirs(env["ORLET_ROOT"])
        subprocess.run([ORLETSIM, "install-driver", "--version", "2.1.0"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        read, write = os.pipe()
        kernel = subprocess.Popen([ORLETSIM, "serve", "--ready-fd", str(write)], env=env, pass_fds=[write],
                                  stderr=subprocess.DEVNULL)
        os.close(write)
        check(os.read(read, 1) != b"", "orletsim did not start")
        os.close(read)
        children.append(kernel)
        device = subprocess.run([ORLETSIM, "plug"], env=env, check=True, capture_output=True,
                                text=True).stdout.strip()
        try:
            # Title, class and icon, as a dock and a task switcher read them.
            host, window = open_pane(env)
            check(run("xdotool", "getwindowname", window, env=env) == "Orlet Settings", "window title")
            wm_class = run("xprop", "-id", window, "WM_CLASS", env=env)
            check('"SystemPreferences"' in wm_class, "WM_CLASS " + wm_class)
            check("_NET_WM_ICON(CARDINAL)" in run("xprop", "-id", window, "_NET_WM_ICON", env=env), "no window icon")

            # The screen reader's view: slider values as the readouts show
            # them, and links with a press action.
            app = accessible_app(host.pid)
            sliders = wait_for(lambda: find_all(app, lambda n: n.getRoleName() == "slider"), "sliders")
            check(len(sliders) == 3, "three sliders")
            labels = [text_of(n) for n in find_all(app, lambda n: n.getRoleName() == "label")]
            monitor = [s for s in sliders if s.name == "Monitor Mix"][0]
            check("\u221241.0 dB" in labels, "the monitor mix readout in " + repr(labels))
            check(monitor.queryValue().currentValue == -41.0, "the monitor mix value")
            check(monitor.description == "\u221241.0 dB", "the monitor mix description " + repr(monitor.description))
            # A level changed at the device reaches the screen reader as the
            # readout shows it.
            subprocess.run([ORLETSIM, "set-level", device, "1", "-200"], env=env, check=True, stdout=subprocess.DEVNULL)
            output = [s for s in sliders if s.name == "Output Volume"][0]
            wait_for(lambda: output.description == "\u221212.5 dB" and output.queryValue().currentValue == -12.5,
                     "the output volume's new value on the accessibility bus")

            # The About tab, by keyboard: Ctrl+Tab, then Tab to the first link.
            press(window, "ctrl+Tab", env)
            links = wait_for(lambda: find_all(app, lambda n: n.getRoleName() == "link"), "the web links")
            check(sorted(n.name for n in links) == ["Corvane on the web", "Orlet support"], "link names")
            for link in links:
                action = link.queryAction()
                check(action.nActions == 1 and action.getName(0).lower() == "press", "a link's action")
            maker = [n for n in links if n.name == "Corvane on the web"][0]
            wait_for(lambda: (press(window, "Tab", env) or True) and
                     maker.getState().contains(pyatspi.STATE_FOCUSED), "Tab to the first link")
            press(window, "Return", env)
            wait_for(lambda: any("could not be opened" in text_of(n) and "www.corvane.com" in text_of(n)
                                 for n in find_all(app, lambda n: n.getRoleName() == "label")),
                     "the note that no browser opened the link")

            # Ctrl+W closes the window and ends the host in order.
            press(window, "ctrl+w", env)
            check(host.wait(timeout=DEADLINE) == 0, "Ctrl+W: the host's exit status")

            # Ctrl+Q quits, from the window as a person presses it. At twice
            # the scale the layout's own size is wider than the screen: the
            # window opens within it.
            host, window = open_pane(dict(env, QT_SCALE_FACTOR="2"))
            geometry = run("xdotool", "getwindowgeometry", "--shell", window, env=env)
            size = dict(line.split("=") for line in geometry.splitlines())
            check(int(size["WIDTH"]) <= 1280 and int(size["HEIGHT"]) <= 1024, "larger than the screen: " + geometry)
            check(int(size["WIDTH"]) > 1100, "not at the layout's own size where it fits: " + geometry)
            press(window, "ctrl+q", env)
            check(host.wait(timeout=DEADLINE) == 0, "Ctrl+Q: the host's exit status")

            # The Uninstaller: named for its menu entry, with its icon, and
            # Ctrl+Q quits it.
            uninstaller, window = open_window([UNINSTALLER], env)
            wm_class = run("xprop", "-id", window, "WM_CLASS", env=env)
            check('"Uninstaller"' in wm_class, "the Uninstaller's WM_CLASS " + wm_class)
            check("_NET_WM_ICON(CARDINAL)" in run("xprop", "-id", window, "_NET_WM_ICON", env=env),
                  "no icon on the Uninstaller's window")
            press(window, "ctrl+q", env)
            check(uninstaller.wait(timeout=DEADLINE) == 0, "Ctrl+Q: the Uninstaller's exit status")
        finally:
            for child in reversed(children):
                child.terminate()
                child.wait()
            os.kill(bus_pid, 15)
    print("the pane works on a desktop")


if __name__ == "__main__":
    main()
