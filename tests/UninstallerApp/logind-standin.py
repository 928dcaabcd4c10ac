#!/usr/bin/python3
"""A stand-in for systemd-logind's restart calls, on the test's private
system bus.

Usage: logind-standin.py CAN_REBOOT_ANSWER
  CAN_REBOOT_ANSWER: what CanReboot returns ("yes", "na", "no", "challenge").

Prints "ready" once it owns org.freedesktop.login1, then one line for each
call it receives ("CanReboot", "Reboot true" or "Reboot false"), so the test
reads what arrived from its standard output.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"


class Logind(dbus.service.Object):
    def __init__(self, bus, can_reboot):
        super().__init__(bus, "/org/freedesktop/login1")
        self.can_reboot = can_reboot

    @dbus.service.method(MANAGER, in_signature="", out_signature="s")
    def CanReboot(self):
        print("CanReboot", flush=True)
        return self.can_reboot

    @dbus.service.method(MANAGER, in_signature="b", out_signature="")
    def Reboot(self, interactive):
        print("Reboot " + ("true" if interactive else "false"), flush=True)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    service = Logind(bus, sys.argv[1])
    name = dbus.service.BusName("org.freedesktop.login1", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    main()
