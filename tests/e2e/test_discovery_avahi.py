"""LAN discovery against Avahi, in two namespaces joined by a veth pair.

Our own responder and browser (no daemon answers for them) interoperate with
avahi-daemon, avahi-browse and avahi-publish in the other namespace; then the
same checks run through the Avahi backend with a daemon beside our programs.
Each avahi-daemon runs on a D-Bus of its own and a private /run.
"""

import os
import subprocess
import time

import pytest

from harness import procs

TYPE = "_kestrelix._udp"
NO_DAEMON = procs.NO_SYSTEM_BUS  # no Avahi daemon: nothing reaches the machine's own

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONF = """[server]
host-name={host}
use-ipv4=yes
use-ipv6=no
allow-interfaces={dev}
enable-dbus=yes
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


def unescape(text):
    """avahi-browse -p escapes names: "\\032" is a byte in decimal, "\\." a literal dot."""
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] == "\\" and text[i + 1:i + 4].isdigit() and len(text[i + 1:i + 4]) == 3:
            out.append(int(text[i + 1:i + 4]))
            i += 4
        elif text[i] == "\\" and i + 1 < len(text):
            out += text[i + 1].encode()
            i += 2
        else:
            out += text[i].encode()
            i += 1
    return out.decode("utf-8", "replace")


def probe_path(build_dir):
    path = os.path.join(build_dir, "tests", "integration", "mdns", "tessane_discovery_probe")
    if not os.path.exists(path):
        pytest.fail("discovery probe not built: %s" % path)
    return path


class AvahiStack:
    """dbus-daemon and avahi-daemon serving one namespace."""

    def __init__(self, pair, ns, folder):
        self.pair, self.ns, self.folder = pair, ns, folder
        self.socket = os.path.join(folder, "bus")
        self.address = "unix:path=" + self.socket
        self.log = os.path.join(folder, "avahi.log")

    def env(self):
        return dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)

    def start(self):
        os.makedirs(self.folder, exist_ok=True)
        bus_conf = os.path.join(self.folder, "bus.conf")
        avahi_conf = os.path.join(self.folder, "avahi.conf")
        with open(bus_conf, "w") as f:
            f.write(BUS_CONF.format(socket=self.socket))
        with open(avahi_conf, "w") as f:
            f.write(AVAHI_CONF.format(host="kx-" + self.ns[-1], dev=self.pair.dev[self.ns]))
        self.pair.popen(self.ns, ["dbus-daemon", "--config-file=" + bus_conf, "--nofork", "--nopidfile"],
                        log_path=os.path.join(self.folder, "bus.log"))
        assert procs.wait_until(lambda: os.path.exists(self.socket), timeout=5), "private D-Bus did not start"
        # avahi-daemon keeps its pid file and socket in /run/avahi-daemon: a
        # private /run lets one daemon run per namespace.
        script = ("mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
                  "exec avahi-daemon -f %s --no-drop-root --no-chroot --no-rlimits" % avahi_conf)
        self.pair.popen(self.ns, ["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                        env=self.env(), log_path=self.log)
        assert procs.wait_until(self._ready, timeout=10), open(self.log).read()
        return self

    def _ready(self):
        return os.path.exists(self.log) and b"Server startup complete" in open(self.log, "rb").read()

    def browse(self):
        """[(name, address, port, txt)] from one avahi-browse -rpt."""
        result = self.pair.run(self.ns, ["avahi-browse", "-rpt", TYPE], env=self.env(), timeout=10)
        found = []
        for line in result.stdout.splitlines():
            fields = line.split(";")
            if fields[0] == "=" and len(fields) >= 10:
                found.append((unescape(fields[3]), fields[7], int(fields[8]), fields[9]))
        return found


class Probe:
    """Our advertiser or browser seam, driven through the probe tool."""

    def __init__(self, pair, ns, argv, env):
        self.proc = subprocess.Popen(["ip", "netns", "exec", ns] + argv, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     start_new_session=True, bufsize=1)
        pair._children.append(self.proc)
        self.lists = []

    def line(self):
        return self.proc.stdout.readline().strip()

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        if command != "stop":
            assert self.line() in ("ok", "started 1")

    def wait_list(self, predicate, timeout):
        """Reads list lines until predicate(entries) holds; entries are (name, host, port)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            line = self.line()
            if not line:
                return False
            if line.startswith("list"):
                entries = [tuple(item.split("|")) for item in line.split("\t")[1:]]
                self.lists.append(entries)
                if predicate(entries):
                    return True
        return False


def advertise(pair, ns, build_dir, env, name="Mix v1.2", port=50123, rate="48000"):
    probe = Probe(pair, ns, [probe_path(build_dir), "advertise", name, str(port), rate], env)
    assert probe.line() == "started 1"
    return probe


def browse(pair, ns, build_dir, env, seconds=40):
    probe = Probe(pair, ns, [probe_path(build_dir), "browse", str(seconds)], env)
    assert probe.line() == "started 1"
    return probe


def wait_browse(stack, predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = stack.browse()
        if predicate(found):
            return found
        time.sleep(0.1)
    return None


@pytest.fixture
def folder(tmp_path):
    return str(tmp_path)


def check_avahi_sees_our_sender(pair, stack, sender):
    a_addr = pair.addr[pair.a]
    found = wait_browse(stack, lambda f: any(n == "Mix v1.2" for n, *_ in f), 8)
    assert found, "avahi-browse never listed the Sender"
    name, address, port, txt = [f for f in found if f[0] == "Mix v1.2"][0]
    assert (address, port) == (a_addr, 50123)
    for item in ('"ver=1"', '"ch=2"', '"fmt=f32"', '"sr=48000"'):
        assert item in txt

    changed = time.monotonic()
    sender.send("rate 44100")
    found = wait_browse(stack, lambda f: any('"sr=44100"' in t for *_, t in f), 3)
    assert found, "the new rate never reached avahi"
    # Our side re-announces within 250 ms; each avahi-browse run itself takes
    # about a second, so two runs bound what the test can see.
    assert time.monotonic() - changed < 2.5

    sender.send("stop")
    assert sender.line() == "stopped"
    assert wait_browse(stack, lambda f: not f, 5) is not None, "the stopped Sender stayed listed"


def check_our_browser_sees_avahi_publish(pair, stack, listener):
    publisher = pair.popen(pair.a, ["avahi-publish", "-s", "Booth", TYPE, "4711",
                                    "ver=1", "ch=2", "fmt=f32", "sr=44100"], env=stack.env())
    started = time.monotonic()
    assert listener.wait_list(lambda e: ("Booth", pair.addr[pair.a], "4711") in e, 8), listener.lists
    assert time.monotonic() - started < 6.5
    procs.stop(publisher)
    assert listener.wait_list(lambda e: not any(n == "Booth" for n, *_ in e), 22), listener.lists


def test_avahi_lists_our_responder(netns_pair, build_dir, folder):
    stack = AvahiStack(netns_pair, netns_pair.b, folder).start()
    sender = advertise(netns_pair, netns_pair.a, build_dir, dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=NO_DAEMON))
    check_avahi_sees_our_sender(netns_pair, stack, sender)


def test_our_browser_lists_avahi_publish(netns_pair, build_dir, folder):
    stack = AvahiStack(netns_pair, netns_pair.a, folder).start()
    listener = browse(netns_pair, netns_pair.b, build_dir, dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=NO_DAEMON))
    check_our_browser_sees_avahi_publish(netns_pair, stack, listener)


def test_our_responder_and_browser_find_each_other(netns_pair, build_dir):
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=NO_DAEMON)
    listener = browse(netns_pair, netns_pair.b, build_dir, env)
    sender = advertise(netns_pair, netns_pair.a, build_dir, env)
    assert listener.wait_list(lambda e: ("Mix v1.2", netns_pair.addr[netns_pair.a], "50123") in e, 8)
    sender.send("name Booth")  # a new name: old instance goes (after its silence), new one comes
    assert listener.wait_list(lambda e: any(n == "Booth" for n, *_ in e), 8)


def test_avahi_backend_advertises_and_browses(netns_pair, build_dir, folder):
    stack_a = AvahiStack(netns_pair, netns_pair.a, os.path.join(folder, "a")).start()
    stack_b = AvahiStack(netns_pair, netns_pair.b, os.path.join(folder, "b")).start()
    listener = browse(netns_pair, netns_pair.b, build_dir, stack_b.env())
    sender = advertise(netns_pair, netns_pair.a, build_dir, stack_a.env())
    assert listener.wait_list(lambda e: ("Mix v1.2", netns_pair.addr[netns_pair.a], "50123") in e, 8), \
        listener.lists
    check_avahi_sees_our_sender(netns_pair, stack_b, sender)
    # The Avahi backend hears the daemon's removal at once.
    assert listener.wait_list(lambda e: not e, 5), listener.lists
