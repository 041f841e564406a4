"""The Receiver playing a Sender's stream in real time on a JACK dummy server.

The Receiver plug-in can only be told an address through its editor (its saved
state keeps the last address but restoring never connects, and it reads no
environment variable), so the Receiver here is tessane_receiver_jack: the
Receiver's processor in a JACK client that calls its connect entry points. The
Sender is the stand-in fake_sender.py, or the Sender LV2 in jalv streaming its
test tone (KESTRELIX_TONE) from KESTRELIX_PORT. The servers run in synchronous
mode: a loaded machine then delays a late client's cycle instead of dropping it
half-written, so what is captured is what the Receiver played.
"""

import os
import socket
import subprocess

import numpy as np
import pytest

from harness import audio, plugins, procs, report
from harness.jack import unique_name
from harness.jalv import path_into_namespace

RATE = 48000
PERIOD = 256
PACKET = 128
CAPTURES = 4  # takes of one capture, for a machine that stalls during one (capture_judged)
HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_SENDER = os.path.join(HERE, "..", "fakes", "fake_sender.py")


def receiver_tool(build_dir):
    path = os.path.join(build_dir, "tests", "integration", "receiver", "tessane_receiver_jack")
    if not os.path.exists(path):
        pytest.fail("Receiver JACK client not built: %s" % path)
    return path


class ReceiverClient:
    """tessane_receiver_jack on a JACK server; stopped by PID."""

    def __init__(self, tool, server, args, popen=None):
        self.name = unique_name("kxrecv")
        self.log_path = os.path.join(server.log_dir, "%s.log" % self.name)
        argv = [tool, "--name", self.name] + list(args)
        start = popen or (lambda a, env, log: procs.start(a, env=env, log_path=log))
        self.proc = start(argv, server.client_env(), self.log_path)

    def lines(self):
        return procs.read_log(self.log_path, limit=100000).splitlines()

    def wait_for(self, predicate, timeout):
        return procs.wait_until(lambda: any(predicate(line) for line in self.lines())
                                or self.proc.poll() is not None, timeout=timeout, interval=0.1) \
            and any(predicate(line) for line in self.lines())

    def last_status(self):
        found = [line.split() for line in self.lines() if line.startswith("status ")]
        return {"status": int(found[-1][1]), "fill": int(found[-1][3]), "rate": float(found[-1][5])} if found else None

    def stop(self):
        return procs.stop(self.proc, timeout=5.0)


@pytest.fixture
def receiver(build_dir):
    clients = []

    def make(server, *args):
        client = ReceiverClient(receiver_tool(build_dir), server, args)
        clients.append(client)
        assert client.wait_for(lambda l: l.startswith("ready"), 10), client.lines()
        return client

    yield make
    for client in reversed(clients):
        client.stop()


def listening_rig(server, client):
    """A PlayCapture recording the client's two outputs."""
    rig = audio.PlayCapture(server, outputs=0, inputs=2)
    for c in (1, 2):
        rig.connect("%s:out_%d" % (client.name, c), rig.input_names[c - 1])
    return rig


def capture(server, client, seconds):
    """The client's output for `seconds`."""
    with listening_rig(server, client) as rig:
        return rig.run(np.zeros((0, 0), dtype=np.float32), int(seconds * server.rate))


def capture_watched(server, client, seconds):
    """The client's output for `seconds`, and how the machine stalled during it
    or during the half second before (audio.machine_stall), None if it did not."""
    logged = server.xrun_count()
    with listening_rig(server, client) as rig:
        captured = rig.run(np.zeros((0, 0), dtype=np.float32), int(seconds * server.rate), watch_before=0.5)
        return captured, audio.machine_stall(rig, server.xrun_count() - logged)


def capture_judged(server, client, seconds, faults, what):
    """A capture of the client's output and the faults `faults(captured)` lists
    in it (empty: none), with every attempt made.

    A machine that stalls makes gaps of its own: a processor taken away for
    longer than the latency freezes the network thread on it (the Sender's, a
    relay's or the Receiver's) while the JACK graph runs on elsewhere, and the
    Receiver runs its buffer dry, which it rightly answers with a gap and a
    re-buffer. So a capture with faults and a stall in it (or just before) is
    taken again, up to CAPTURES times, and listed at the end of the run; a
    capture with faults and no stall is the Receiver's own and is returned."""
    attempts = []
    for _ in range(CAPTURES):
        captured, stall = capture_watched(server, client, seconds)
        found = faults(captured)
        attempts.append(dict(faults=found[:8], stall=stall))
        if not found or stall is None:
            break
    report.retried(what, len(attempts), attempts[:-1])
    return captured, found, attempts


def zero_runs(signal):
    """(start, length) of every run of exact zeros that does not touch either end."""
    zero = np.concatenate(([False], np.asarray(signal) == 0.0, [False]))
    edges = np.flatnonzero(np.diff(zero.astype(np.int8)))
    runs = [(int(a), int(b - a)) for a, b in zip(edges[::2], edges[1::2])]
    return [(a, n) for a, n in runs if a > 0 and a + n < len(signal)]


def tone_faults(captured, frequency=1000.0):
    """What keeps the left channel from being one steady tone: stretches of
    silence, breaks in its phase, a pitch off by a hertz or more."""
    left = captured[:, 0]
    faults = []
    gaps = zero_runs(left)
    if gaps:
        faults.append("silences %s" % gaps[:8])
    breaks = audio.phase_breaks(left, RATE, frequency)
    if breaks:
        faults.append("breaks at %s" % breaks[:8])
    pitch = audio.zero_crossing_frequency(left, RATE)
    if abs(pitch - frequency) >= 1.0:
        faults.append("pitch %.2f Hz" % pitch)
    return faults


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_receiver_joins_the_fake_sender_by_address_and_plays_it(jack_server, receiver):
    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    # Long enough for every take of the capture; it is stopped after them.
    fake = subprocess.Popen(["/usr/bin/python3", FAKE_SENDER, "--stream-seconds", "20", "--total-seconds", "22"],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(fake.stdout.readline())
        client = receiver(server, "--connect", "127.0.0.1:%d" % port, "--latency", "250")
        assert client.wait_for(lambda l: l.startswith("status 2"), 5), client.lines()
        captured, faults, attempts = capture_judged(server, client, 2.0, tone_faults,
                                                    "receiver_stream fake sender capture")
        status = client.last_status()
    finally:
        procs.stop(fake, timeout=5.0)

    assert np.all(np.isfinite(captured))
    assert faults == [], attempts
    left, right = captured[:, 0], captured[:, 1]
    assert abs(np.max(np.abs(left)) - 0.5) < 0.01
    np.testing.assert_array_equal(right, -left)
    # The foreign socket's packets (another rate) never reached the stream.
    assert status["rate"] == 48000.0, status


def sender_in_jalv(jalv, server, port):
    return jalv(plugins.SENDER_URI, server, env={"KESTRELIX_TONE": "1", "KESTRELIX_PORT": str(port)})


def test_receiver_plays_the_sender_plugins_tone(jack_server, jalv, receiver):
    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    port = free_udp_port()
    sender = sender_in_jalv(jalv, server, port)
    client = receiver(server, "--connect", "127.0.0.1:%d" % port, "--latency", "250")
    assert client.wait_for(lambda l: l.startswith("status 2"), 6), client.lines() + [sender.log()]
    captured, faults, attempts = capture_judged(server, client, 2.0, tone_faults,
                                                "receiver_stream plug-in tone capture")

    assert sender.is_running(), sender.log()
    assert np.all(np.isfinite(captured))
    assert faults == [], attempts
    assert abs(np.max(np.abs(captured[:, 0])) - 0.2) < 0.01


def test_losses_through_the_impairment_relay_become_packet_sized_silences(jack_server, jalv, receiver,
                                                                           impairment_relay):
    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    port = free_udp_port()
    sender = sender_in_jalv(jalv, server, port)
    # Only the stream is impaired: 5% loss, 0..20 ms delay that keeps order,
    # 1% reordered, 1% duplicated.
    relay = impairment_relay(forward_to=("127.0.0.1", port), seed=4, impair=("reply",), loss=0.05,
                             delay_ms=10.0, jitter_ms=10.0, reorder=0.01, duplicate=0.01)
    client = receiver(server, "--connect", "127.0.0.1:%d" % relay.address[1], "--latency", "250")
    assert client.wait_for(lambda l: l.startswith("status 2"), 6), client.lines()
    # Every silence is whole packets, as the engine fills a lost or late one;
    # anything else would be an underrun or a glitch.
    captured, stray, attempts = capture_judged(server, client, 4.0,
                                               lambda c: [(a, n) for a, n in zero_runs(c[:, 0]) if n % PACKET],
                                               "receiver_stream impaired capture")

    assert sender.is_running() and client.proc.poll() is None
    assert np.all(np.isfinite(captured))
    assert stray == [], attempts
    left = captured[:, 0]
    runs = zero_runs(left)
    silent_packets = sum(n // PACKET for _, n in runs)
    packets = len(left) / PACKET
    counters = relay.counters("reply")
    assert counters["dropped"] > 0
    assert 0.01 * packets <= silent_packets <= 0.12 * packets, (silent_packets, packets, counters)
    # Outside the gaps the tone plays at its level.
    assert abs(np.max(np.abs(left)) - 0.2) < 0.01


NO_DAEMON = procs.NO_SYSTEM_BUS  # no Avahi daemon: nothing reaches the machine's own


def sender_in_namespace(jalv, server, pair, port, tmp_path):
    """The Sender LV2 streaming its tone from `port`, in jalv inside namespace a."""
    return jalv(plugins.SENDER_URI, server,
                env={"KESTRELIX_TONE": "1", "KESTRELIX_PORT": str(port), "DBUS_SYSTEM_BUS_ADDRESS": NO_DAEMON,
                     "PATH": path_into_namespace(tmp_path, pair.a)})


def receiver_in_namespace(build_dir, server, pair, args):
    """tessane_receiver_jack with `args`, inside namespace b; the caller stops it."""
    def in_b(argv, env, log_path):
        env = dict(env, DBUS_SYSTEM_BUS_ADDRESS=NO_DAEMON)
        return pair.popen(pair.b, argv, env=env, log_path=log_path)

    return ReceiverClient(receiver_tool(build_dir), server, args, popen=in_b)


def test_receivers_browser_finds_the_sender_plugin_in_another_namespace(jack_server, jalv, build_dir,
                                                                        netns_pair, tmp_path):
    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    port = 50177
    sender = sender_in_namespace(jalv, server, netns_pair, port, tmp_path)
    client = receiver_in_namespace(build_dir, server, netns_pair, ["--browse", "12"])
    try:
        assert client.wait_for(lambda l: l.startswith("sender "), 14), client.lines() + [sender.log()]
        found = next(l for l in client.lines() if l.startswith("sender ")).split()
        assert found[-2:] == [netns_pair.addr[netns_pair.a], str(port)], found
        assert client.wait_for(lambda l: l.startswith("status 2"), 6), client.lines()
        captured, faults, attempts = capture_judged(server, client, 1.0, tone_faults,
                                                    "receiver_stream browsed sender capture")
    finally:
        client.stop()

    assert np.all(np.isfinite(captured))
    assert faults == [], attempts
    assert abs(np.max(np.abs(captured[:, 0])) - 0.2) < 0.01
