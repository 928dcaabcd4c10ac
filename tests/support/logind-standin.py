#!/usr/bin/python3
"""A stand-in for systemd-logind's reboot calls on a private system bus.

Usage: logind-standin.py CAN_REBOOT_ANSWER REBOOT_ANSWER
  CAN_REBOOT_ANSWER: what CanReboot returns ("yes", "na", "no", "challenge")
  REBOOT_ANSWER: "now" (answer at once), "hold" (answer when Release is
  called; Release tells for each held call whether its caller is still on
  the bus, as logind needs it to be to check it), "deny" (answer with
  org.freedesktop.DBus.Error.AccessDenied)

It records every call ("CanReboot", "Reboot true", "Reboot false") and
prints it on a line of its own; the test reads the record from that output,
or over the bus with WaitCalls(n), which answers once n calls have arrived.
Prints "ready" once it owns the name.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"
RECORDER = "org.orlet.test.Recorder"
LOGIND = "org.freedesktop.login1"


class Logind(dbus.service.Object):
    def __init__(self, bus, can_reboot, reboot_answer):
        super().__init__(bus, "/org/freedesktop/login1")
        self.system_bus = bus
        self.can_reboot = can_reboot
        self.reboot_answer = reboot_answer
        self.calls = []
        self.held = []
        self.waiters = []

    def record(self, call):
        self.calls.append(call)
        print(call, flush=True)
        still_waiting = []
        for count, reply in self.waiters:
            if len(self.calls) >= count:
                reply(self.calls)
            else:
                still_waiting.append((count, reply))
        self.waiters = still_waiting

    @dbus.service.method(MANAGER, in_signature="", out_signature="s")
    def CanReboot(self):
        self.record("CanReboot")
        return self.can_reboot

    @dbus.service.method(MANAGER, in_signature="b", out_signature="",
                         async_callbacks=("reply", "error"), sender_keyword="sender")
    def Reboot(self, interactive, reply, error, sender=None):
        self.record("Reboot " + ("true" if interactive else "false"))
        if self.reboot_answer == "now":
            reply()
        elif self.reboot_answer == "deny":
            error(dbus.exceptions.DBusException(
                "Interactive authentication required.",
                name="org.freedesktop.DBus.Error.AccessDenied"))
        else:
            self.held.append((reply, sender))

    @dbus.service.method(RECORDER, in_signature="u", out_signature="as",
                         async_callbacks=("reply", "error"))
    def WaitCalls(self, count, reply, error):
        if len(self.calls) >= count:
            reply(self.calls)
        else:
            self.waiters.append((count, reply))

    @dbus.service.method(RECORDER, in_signature="", out_signature="as")
    def Release(self):
        held, self.held = self.held, []
        states = []
        for reply, sender in held:
            connected = self.system_bus.name_has_owner(sender)
            states.append("caller connected" if connected else "caller gone")
            reply()
        return states


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    service = Logind(bus, sys.argv[1], sys.argv[2])
    # A stand-in of an earlier test may still hold the name for a moment
    # after it ended: wait in the queue until the name is ours.
    announced = []

    def announce(*_):
        if not announced and bus.get_name_owner(LOGIND) == bus.get_unique_name():
            announced.append(True)
            print("ready", flush=True)

    bus.add_signal_receiver(announce, signal_name="NameAcquired",
                            dbus_interface="org.freedesktop.DBus", arg0=LOGIND)
    name = dbus.service.BusName(LOGIND, bus)
    announce()
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    main()
