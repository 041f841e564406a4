#!/usr/bin/python3
"""A fake org.freedesktop.Notifications server for a private session bus.

Every Notify call is appended to the log file (argv[1]) as one JSON line with
its arguments and the id it got. The test drives clicks through the extra
interface org.tessane.FakeNotifications: Invoke(id, action) emits
ActionInvoked as a server does when the user clicks, Dismiss(id) emits
NotificationClosed as when the user dismisses it. With --markup the server
announces "body-markup". With --hold every Notify is logged when it comes but
answered only when Release() is called on that interface (a server slow to
answer). --replaceable lets another server take the name while this one runs;
--replace takes it from such a one (a daemon replaced by another).
"""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, log_path, markup, hold):
        super().__init__(bus, PATH)
        self.log_path = log_path
        self.markup = markup
        self.hold = hold
        self.held = []
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        caps = ["actions", "body"]
        if self.markup:
            caps.append("body-markup")
        return caps

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout, reply, error):
        nid = int(replaces_id) if replaces_id else self.next_id
        if not replaces_id:
            self.next_id += 1
        record = {
            "id": nid, "app_name": str(app_name), "replaces_id": int(replaces_id), "app_icon": str(app_icon),
            "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
            "hints": {str(k): str(v) for k, v in hints.items()}, "timeout": int(timeout),
        }
        with open(self.log_path, "a") as f:
            f.write(json.dumps(record) + "\n")
        if self.hold:
            self.held.append(lambda: reply(dbus.UInt32(nid)))
        else:
            reply(dbus.UInt32(nid))

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "tessane-tests", "1", "1.2")

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.method("org.tessane.FakeNotifications", in_signature="us", out_signature="")
    def Invoke(self, nid, action):
        self.ActionInvoked(dbus.UInt32(nid), action)

    @dbus.service.method("org.tessane.FakeNotifications", in_signature="u", out_signature="")
    def Dismiss(self, nid):
        self.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(2))

    @dbus.service.method("org.tessane.FakeNotifications", in_signature="", out_signature="u")
    def Release(self):
        held, self.held = self.held, []
        for answer in held:
            answer()
        return dbus.UInt32(len(held))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, sys.argv[1], "--markup" in sys.argv, "--hold" in sys.argv)
    name = dbus.service.BusName(NAME, bus, allow_replacement="--replaceable" in sys.argv,  # noqa: F841 (kept alive)
                                replace_existing="--replace" in sys.argv, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del server


if __name__ == "__main__":
    main()
