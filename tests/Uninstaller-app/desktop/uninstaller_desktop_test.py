"""The uninstaller's sheets as a person meets them: a real X server with the
openbox window manager, real key presses (xdotool) and a screen reader's
view (AT-SPI through pyatspi).

    uninstaller_desktop_test.py SCRIPTED_UNINSTALLER

runs the Uninstaller's program with a scripted engine (it prints "engine
ran" for each removal), so no key here can remove anything for real.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import DesktopSession, SessionError, wait_until  # noqa: E402

PROGRAM = None
SESSION = None
pyatspi = None

# _MOTIF_WM_HINTS: flags, functions, decorations (MWM's bits).
MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 0x08, 0x10, 0x20
MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x20, 0x40


def setUpModule():
    global SESSION, pyatspi
    SESSION = DesktopSession()
    # pyatspi finds the accessibility bus through the session bus it is given.
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = SESSION.env["DBUS_SESSION_BUS_ADDRESS"]
    os.environ["DISPLAY"] = SESSION.env["DISPLAY"]
    import pyatspi as module
    pyatspi = module


def tearDownModule():
    if SESSION is not None:
        SESSION.close()


def accessible_app(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def accessible_windows(pid):
    app = accessible_app(pid)
    if app is None:
        return []
    return [child for child in app if child is not None]


def texts_below(node):
    found = []
    for child in node:
        if child is None:
            continue
        if child.getRoleName() == "label":
            found.append(child.name)
        found.extend(texts_below(child))
    return found


class UninstallerOnTheDesktop(unittest.TestCase):
    def start(self, **env):
        environment = {"LANGUAGE": "en"}
        environment.update(env)
        self.app = SESSION.start_app([PROGRAM], environment)
        self.addCleanup(self.stop)
        windows = wait_until(lambda: SESSION.windows_of(self.app.pid), "the main window")
        self.main = windows[0]
        SESSION.activate(self.main)

    def stop(self):
        if self.app.process.poll() is None:
            self.app.process.terminate()
        self.app.process.wait(timeout=10)
        self.app.close()

    def sheet(self):
        """The window shown besides the main window, once there is one."""
        return wait_until(lambda: [w for w in SESSION.windows_of(self.app.pid) if w != self.main],
                          "a sheet")[0]

    def no_sheet(self):
        wait_until(lambda: SESSION.windows_of(self.app.pid) == [self.main], "the sheet to go")

    def accessible_window(self, role):
        return wait_until(lambda: [w for w in accessible_windows(self.app.pid) if w.getRoleName() == role],
                          "an accessible " + role)[0]

    def assert_dialog_of_main(self, window):
        props = SESSION.properties(window, "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR", "_NET_WM_STATE",
                                   "_MOTIF_WM_HINTS", "WM_NAME")
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", props)
        self.assertIn("window id # 0x%x" % self.main, props)
        self.assertIn("_NET_WM_STATE_MODAL", props)
        self.assertIn('WM_NAME(STRING) = "Orlet Uninstaller"', props)
        hints = [int(v, 16) for v in props.split("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = ")[1].split("\n")[0].split(", ")]
        self.assertFalse(hints[1] & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE), props)
        self.assertTrue(hints[1] & MWM_FUNC_CLOSE, props)
        self.assertFalse(hints[2] & (MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE), props)
        # Centred on the main window (to a pixel or two of rounding).
        mx, my, mw, mh = SESSION.geometry(self.main)
        sx, sy, sw, sh = SESSION.geometry(window)
        self.assertLessEqual(abs((mx + mw / 2) - (sx + sw / 2)), 2)
        self.assertLessEqual(abs((my + mh / 2) - (sy + sh / 2)), 2)

    def test_keys_title_bar_and_screen_reader_through_every_sheet(self):
        self.start()
        # Return with the focus on no push button presses the default one.
        SESSION.key("Return")
        confirm = self.sheet()
        self.assert_dialog_of_main(confirm)
        alert = self.accessible_window("alert")
        self.assertEqual(alert.name, "Orlet Uninstaller")
        self.assertIn("Save your work in other applications first.", alert.description)
        self.assertIn("Your computer must restart after the Orlet software has been removed.", texts_below(alert))

        # Return on the focused Cancel cancels: no removal, no second sheet.
        SESSION.key("shift+Tab", "Return")
        self.no_sheet()
        # Escape cancels.
        SESSION.key("Return")
        self.sheet()
        SESSION.key("Escape")
        self.no_sheet()
        # Closing the sheet from the title bar's menu of keys (Alt+F4) cancels,
        # and the main window still answers the keyboard afterwards.
        SESSION.key("Return")
        SESSION.activate(self.sheet())
        SESSION.key("alt+F4")
        self.no_sheet()
        self.assertEqual(self.app.lines, [])

        # Through both confirmations with Return on the focused Remove.
        SESSION.activate(self.main)
        SESSION.key("Return")
        first = self.sheet()
        SESSION.key("Return")
        wait_until(lambda: [w for w in SESSION.windows_of(self.app.pid) if w not in (self.main, first)],
                   "the warning sheet")
        SESSION.key("Return")
        wait_until(lambda: self.app.lines == ["engine ran"], "the removal")
        complete = self.accessible_window("dialog")
        self.assertEqual(complete.name, "Orlet Uninstaller")
        self.assertIn("The Orlet software has been removed.", texts_below(complete))
        self.assert_dialog_of_main(self.sheet())
        # Escape is the completion sheet's Quit: the program ends, nothing restarts.
        SESSION.key("Escape")
        self.assertEqual(self.app.process.wait(timeout=10), 0)

    def assert_on_screen(self, window, what):
        x, y, width, height = SESSION.geometry(window)
        self.assertGreaterEqual(x, 0, what)
        self.assertGreaterEqual(y, 0, what)
        self.assertLessEqual(x + width, 1280, what)
        self.assertLessEqual(y + height, 1024, what)

    def test_at_twice_the_scale_the_keyboard_goes_to_the_end_on_screen(self):
        self.start(QT_SCALE_FACTOR="2", LANGUAGE="de")
        self.assert_on_screen(self.main, "the main window")
        SESSION.key("Return")
        first = self.sheet()
        self.assert_on_screen(first, "the confirmation sheet")
        SESSION.key("Return")
        second = wait_until(lambda: [w for w in SESSION.windows_of(self.app.pid) if w not in (self.main, first)],
                            "the warning sheet")[0]
        self.assert_on_screen(second, "the warning sheet")
        SESSION.key("Return")
        wait_until(lambda: self.app.lines == ["engine ran"], "the removal")
        complete = wait_until(lambda: [w for w in SESSION.windows_of(self.app.pid)
                                       if w not in (self.main, first, second)], "the completion sheet")[0]
        self.assert_on_screen(complete, "the completion sheet")
        # The disclosure button has the focus: Space unfolds the log, which
        # still fits the screen, then Escape quits.
        _, _, _, folded = SESSION.geometry(complete)
        SESSION.key("space")
        wait_until(lambda: SESSION.geometry(complete)[3] > folded, "the log to unfold")
        self.assert_on_screen(complete, "the completion sheet with its log")
        SESSION.key("Escape")
        self.assertEqual(self.app.process.wait(timeout=10), 0)

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: uninstaller_desktop_test.py SCRIPTED_UNINSTALLER [unittest arguments]")
    PROGRAM = sys.argv.pop(1)
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "dbus-daemon"):
        if not any(os.access(os.path.join(d, tool), os.X_OK) for d in os.environ.get("PATH", "").split(":")):
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    import importlib.util
    if importlib.util.find_spec("pyatspi") is None:
        print("SKIP: pyatspi is not installed (package python3-pyatspi)")
        sys.exit(77)
    unittest.main()
