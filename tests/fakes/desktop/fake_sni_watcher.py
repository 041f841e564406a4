#!/usr/bin/python3
"""A fake org.kde.StatusNotifierWatcher for a private session bus: it accepts
item registrations and logs each (sender and the name or path given) as one
JSON line in argv[1], as a panel's watcher would before its host shows them."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.log_path = log_path
        self.items = []

    @dbus.service.method(NAME, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.items.append(str(service))
        with open(self.log_path, "a") as f:
            f.write(json.dumps({"sender": str(sender), "service": str(service)}) + "\n")
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(NAME, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(NAME, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if prop == "IsStatusNotifierHostRegistered":
            return True
        if prop == "ProtocolVersion":
            return dbus.Int32(0)
        if prop == "RegisteredStatusNotifierItems":
            return dbus.Array(self.items, signature="s")
        raise dbus.exceptions.DBusException("no such property")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, sys.argv[1])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841
    print("ready", flush=True)
    GLib.MainLoop().run()
    del watcher


if __name__ == "__main__":
    main()
