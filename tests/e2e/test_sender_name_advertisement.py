"""A real Sender processor renamed, in one namespace, watched from another.

The Sender runs in the probe tool (our own responder: no Avahi daemon answers
there) and is renamed the two ways a producer does it: in the editor and by
restoring a saved session. In the other namespace our browser lists what it
finds, and a passive listener on the multicast group writes down every PTR
record of the service: each restart of the advertisement says goodbye (TTL 0)
to the old instance, so the goodbyes count the restarts.
"""

import os
import select
import subprocess
import time

import pytest

from harness import procs
from test_discovery_avahi import NO_DAEMON, browse

NETTOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness", "nettool.py")


class SenderProbe:
    """The Sender processor in the probe tool, driven line by line."""

    def __init__(self, pair, ns, build_dir, env):
        path = os.path.join(build_dir, "tests", "integration", "mdns", "tessane_sender_name_probe")
        if not os.path.exists(path):
            pytest.fail("sender name probe not built: %s" % path)
        self.proc = subprocess.Popen(["ip", "netns", "exec", ns, path], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     start_new_session=True, bufsize=1)
        pair._children.append(self.proc)
        assert self.proc.stdout.readline().strip() == "started"

    def send(self, command):
        """Runs one command; returns whether the advertisement runs afterwards."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "ok"
        return self.proc.stdout.readline().strip() == "running 1"

    def stop(self):
        self.proc.stdin.write("stop\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "stopped"


class GroupListener:
    """The passive listener: (kind, instance) for each PTR record heard."""

    def __init__(self, pair, sender_addr, local_addr):
        self.proc = subprocess.Popen(["ip", "netns", "exec", pair.b, "/usr/bin/python3", NETTOOL, "ptrs",
                                      sender_addr, local_addr, "_kestrelix._udp.local"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, start_new_session=True, bufsize=0)
        pair._children.append(self.proc)
        assert self.proc.stdout.readline().strip() == b"listening"
        self.heard = []
        self.pending = b""

    def collect(self, seconds):
        """Reads the lines that arrive within `seconds`, straight from the pipe
        (a buffered reader would hide lines it already holds from select)."""
        end = time.monotonic() + seconds
        fd = self.proc.stdout.fileno()
        while True:
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return
            chunk = os.read(fd, 65536)
            if not chunk:
                return
            self.pending += chunk
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                kind, name = line.decode("utf-8", "replace").split("\t", 1)
                self.heard.append((kind, name))

    def goodbyes(self):
        return [name for kind, name in self.heard if kind == "goodbye"]

    def announced(self, name):
        return ("announce", name) in self.heard


def test_each_real_rename_restarts_the_advertisement_once(netns_pair, build_dir, tmp_path):
    a, b = netns_pair.a, netns_pair.b
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=NO_DAEMON, XDG_CONFIG_HOME=str(tmp_path),
               KESTRELIX_PORT="50177")
    listener = GroupListener(netns_pair, netns_pair.addr[a], netns_pair.addr[b])
    found = browse(netns_pair, b, build_dir, env, seconds=60)
    sender = SenderProbe(netns_pair, a, build_dir, env)

    def listed(name):
        return lambda entries: (name, netns_pair.addr[a], "50177") in entries

    # A session restored before the host starts the plug-in: nothing runs yet.
    assert not sender.send("restore Booth A")
    assert sender.send("prepare 48000")
    assert found.wait_list(listed("Booth A"), 8), found.lists

    # The same name again, from the editor or a saved session, is no change.
    assert sender.send("name Booth A")
    assert sender.send("name   Booth A  ")
    assert sender.send("restore Booth A")
    listener.collect(1.0)
    assert listener.goodbyes() == [], listener.heard

    assert sender.send("name Booth B")
    assert found.wait_list(listed("Booth B"), 8), found.lists
    assert sender.send("restore Booth B")
    assert sender.send("name Booth B")
    assert sender.send("restore Booth C")
    assert found.wait_list(listed("Booth C"), 8), found.lists

    sender.stop()

    def said_goodbye_to_the_last():
        listener.collect(0.2)
        return "Booth C" in listener.goodbyes()

    assert procs.wait_until(said_goodbye_to_the_last, timeout=5), listener.heard
    listener.collect(0.5)

    # One goodbye per real change, in order, and the last at stop.
    assert listener.goodbyes() == ["Booth A", "Booth B", "Booth C"], listener.heard
    for name in ("Booth A", "Booth B", "Booth C"):
        assert listener.announced(name), listener.heard
