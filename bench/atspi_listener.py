#!/usr/bin/python3
# A stand-in for a screen reader on the accessibility bus: registers for the events a reader
# listens to and takes every one, counting them; prints the counts by kind when ended (SIGTERM).
# Run with Debian's python3 (python3-dbus, python3-gi); the session bus is DBUS_SESSION_BUS_ADDRESS.
import signal
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
bus = dbus.bus.BusConnection(address)
registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry")
for event in ("object:", "window:", "focus:"):
    registry.RegisterEvent(event, dbus.Array([], signature="s"), "", dbus_interface="org.a11y.atspi.Registry")
counts = {}


def take(*args, **kwargs):
    key = "%s:%s" % (kwargs.get("interface", "?").rsplit(".", 1)[-1], kwargs.get("member", "?"))
    counts[key] = counts.get(key, 0) + 1


bus.add_signal_receiver(take, interface_keyword="interface", member_keyword="member", path_keyword="path")
loop = GLib.MainLoop()


def stop(*_):
    loop.quit()


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
print("listening", flush=True)
loop.run()
for key, count in sorted(counts.items()):
    print("%s %d" % (key, count))
sys.stdout.flush()
