#!/usr/bin/python3
"""A polkit authentication agent for one process, on the system bus.

Usage: polkit-agent-standin.py PID LOCALE

Registers with polkitd as the authentication agent of process PID (as
pkttyagent --process does), asking for texts in LOCALE, prints "registered",
then for each authentication polkitd asks of it prints "action=ID" and
"message=TEXT" and dismisses it, as a user who closes the dialog. Runs
until it is ended.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

AGENT = "org.freedesktop.PolicyKit1.AuthenticationAgent"
PATH = "/org/orlet/test/AuthenticationAgent"


class Dismissed(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.PolicyKit1.Error.Cancelled"


class Agent(dbus.service.Object):
    @dbus.service.method(AGENT, in_signature="sssa{ss}sa(sa{sv})", out_signature="")
    def BeginAuthentication(self, action_id, message, icon_name, details, cookie, identities):
        print("action=" + action_id, flush=True)
        print("message=" + message, flush=True)
        raise Dismissed("dismissed by the test")

    @dbus.service.method(AGENT, in_signature="s", out_signature="")
    def CancelAuthentication(self, cookie):
        pass


def start_time(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[19])  # field 22 of the whole line


def main():
    pid, locale = int(sys.argv[1]), sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    agent = Agent(bus, PATH)
    authority = dbus.Interface(bus.get_object("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority"),
                               "org.freedesktop.PolicyKit1.Authority")
    subject = ("unix-process", {"pid": dbus.UInt32(pid), "start-time": dbus.UInt64(start_time(pid))})
    authority.RegisterAuthenticationAgent(subject, locale, PATH)
    print("registered", flush=True)
    GLib.MainLoop().run()
    del agent


if __name__ == "__main__":
    main()
