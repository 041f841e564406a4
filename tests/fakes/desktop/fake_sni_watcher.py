#!/usr/bin/python3
"""A fake org.kde.StatusNotifierWatcher for a private session bus: it accepts
item registrations and logs each (sender and the name or path given) as one
JSON line in argv[1], as a panel's watcher would before its host shows them.

A panel still starting at login answers late or not at all: with
--answer-after SECONDS a registration is answered only after that delay (the
log line is written when the answer goes out), with --never-answer it is logged
at once and never answered."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus, log_path, answer_after=0.0, never_answer=False):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.log_path = log_path
        self.answer_after = answer_after
        self.never_answer = never_answer
        self.items = []
        self.unanswered = []  # the reply callbacks kept so the calls stay open

    @dbus.service.method(NAME, in_signature="s", out_signature="", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def RegisterStatusNotifierItem(self, service, sender=None, reply=None, error=None):
        def answer():
            self.items.append(str(service))
            self.log({"sender": str(sender), "service": str(service), "answered": True})
            reply()
            self.StatusNotifierItemRegistered(service)
            return False

        if self.never_answer:
            self.unanswered.append(reply)
            self.log({"sender": str(sender), "service": str(service), "answered": False})
        elif self.answer_after > 0:
            GLib.timeout_add(int(self.answer_after * 1000), answer)
        else:
            answer()

    def log(self, record):
        with open(self.log_path, "a") as f:
            f.write(json.dumps(record) + "\n")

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
    answer_after = float(sys.argv[sys.argv.index("--answer-after") + 1]) if "--answer-after" in sys.argv else 0.0
    watcher = Watcher(bus, sys.argv[1], answer_after, "--never-answer" in sys.argv)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841
    print("ready", flush=True)
    GLib.MainLoop().run()
    del watcher


if __name__ == "__main__":
    main()
