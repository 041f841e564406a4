"""The namespace fixture: two namespaces that reach each other over a veth pair
that never appears in the machine's own namespace, carry multicast, and
disappear with everything started in them."""

import os
import subprocess
import sys
import time

import pytest

from harness import netns
from harness.impair import FORWARD, Impairment

HERE = os.path.dirname(os.path.abspath(__file__))
NETTOOL = os.path.join(HERE, "harness", "nettool.py")
RELAY = os.path.join(HERE, "..", "fakes", "impairment_relay.py")
GROUP, PORT = "239.255.42.99", 45999


def test_namespaces_ping_each_other_and_the_veth_stays_inside(netns_pair):
    pair = netns_pair
    for source, target in ((pair.a, pair.b), (pair.b, pair.a)):
        result = pair.run(source, ["ping", "-c", "2", "-i", "0.2", "-W", "2", pair.addr[target]])
        assert result.returncode == 0, result.stdout + result.stderr
    for dev in ("veth0", "veth1"):
        outside = subprocess.run(["ip", "link", "show", dev], capture_output=True)
        assert outside.returncode != 0, "%s exists in the machine's own namespace" % dev


def start_receiver(pair, count, timeout):
    proc = pair.popen(pair.b, [sys.executable, NETTOOL, "recv", GROUP, str(PORT),
                               pair.addr[pair.b], str(count), str(timeout)],
                      stdout=subprocess.PIPE)
    assert proc.stdout.readline().strip() == b"joined"
    return proc


def test_multicast_from_one_namespace_reaches_the_other(netns_pair):
    pair = netns_pair
    receiver = start_receiver(pair, count=5, timeout=5.0)
    sent = pair.run(pair.a, [sys.executable, NETTOOL, "send", GROUP, str(PORT),
                             pair.addr[pair.a], "5"])
    assert sent.returncode == 0, sent.stderr
    out, _ = receiver.communicate(timeout=10)
    lines = out.decode().split()
    payloads = lines[1::2]
    assert set(lines[0::2]) == {pair.addr[pair.a]}
    assert payloads == ["kx-%d" % i for i in range(5)]


def test_multicast_stays_inside_the_pair():
    if not netns.can_create_namespaces():
        pytest.skip("creating network namespaces needs root")
    # A receiver in another pair must hear nothing from this pair's sender.
    with netns.NetnsPair() as talking, netns.NetnsPair() as listening:
        receiver = start_receiver(listening, count=1, timeout=1.5)
        talking.run(talking.a, [sys.executable, NETTOOL, "send", GROUP, str(PORT),
                                talking.addr[talking.a], "5"])
        out, _ = receiver.communicate(timeout=10)
        assert out.decode().split() == []


def test_removal_stops_children_and_deletes_both_namespaces():
    if not netns.can_create_namespaces():
        pytest.skip("creating network namespaces needs root")
    pair = netns.NetnsPair().create()
    child = pair.popen(pair.a, ["sleep", "60"])
    assert pair.exists()
    started = time.monotonic()
    pair.remove()
    assert child.poll() is not None
    assert time.monotonic() - started < 10
    assert not pair.exists()


def test_relay_between_namespaces_impairs_by_its_seed(netns_pair):
    pair = netns_pair
    b = pair.addr[pair.b]
    echo = pair.popen(pair.b, [sys.executable, NETTOOL, "echo", b, "46000", "20"],
                      stdout=subprocess.PIPE)
    assert echo.stdout.readline().strip() == b"ready"
    relay = pair.popen(pair.b, [sys.executable, RELAY, "--listen", "%s:46001" % b,
                                "--forward", "%s:46000" % b, "--seed", "21", "--loss", "0.25",
                                "--impair", "forward"],
                       stdout=subprocess.PIPE)
    assert relay.stdout.readline().startswith(b"listening ")
    probe = pair.run(pair.a, [sys.executable, NETTOOL, "probe", b, "46001", "100"])
    assert probe.returncode == 0, probe.stderr
    got = [int(n) for n in probe.stdout.split()]
    expected = Impairment(21, FORWARD, loss=0.25)
    kept = [i for i in range(100) if expected.decide()[0] != "drop"]
    assert got == kept
    assert 0 < len(got) < 100
