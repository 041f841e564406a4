"""Checks of the fake service itself, so tests built on it can trust it."""

import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from testca import make_test_ca  # noqa: E402

CODE = b"kvoxa-abcd2345"


@pytest.fixture(scope="module")
def service():
    folder = tempfile.mkdtemp(prefix="fake-service-")
    paths = make_test_ca(folder)
    process = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(HERE, "service.py"), "--cert", paths["cert"],
         "--key", paths["key"], "--relay-port", "0", "--die-with-parent"],
        stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline().split()
    assert line[0] == "listening"
    context = ssl.create_default_context(cafile=paths["ca"])
    yield {"port": int(line[1]), "relay": int(line[2]), "context": context}
    process.terminate()
    process.wait(timeout=10)


def _get(service, path):
    url = "https://127.0.0.1:%d%s" % (service["port"], path)
    with urllib.request.urlopen(url, context=service["context"], timeout=5) as answer:
        return json.loads(answer.read())


def _udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(3.0)
    return s


def test_relay_subscribes_to_a_host_and_forwards_its_packets(service):
    relay = ("127.0.0.1", service["relay"])
    sender, receiver = _udp(), _udp()

    sender.sendto(b"HOST\x01" + CODE, relay)
    assert sender.recvfrom(64)[0] == b"SUBS\x01"

    receiver.sendto(b"JOIN\x01" + CODE, relay)
    time.sleep(0.2)

    packets = [b"AUD0" + bytes([i]) * (50 + i) for i in range(5)]
    for p in packets:
        sender.sendto(p, relay)
    assert [receiver.recvfrom(2048)[0] for _ in packets] == packets

    # Keep-alives while the Sender keeps announcing.
    keeps = 0
    deadline = time.monotonic() + 2.5
    while time.monotonic() < deadline:
        sender.sendto(b"HOST\x01" + CODE, relay)
        try:
            sender.settimeout(0.5)
            if sender.recvfrom(64)[0] == b"KEEP":
                keeps += 1
        except socket.timeout:
            pass
    assert keeps >= 1

    snapshot = _get(service, "/_control/relay")
    assert snapshot["hosts"][CODE.decode()]["count"] >= 2
    assert snapshot["forwarded"][CODE.decode()] == len(packets)

    # Silence ends the subscription.
    sender.settimeout(6.0)
    while True:
        data = sender.recvfrom(64)[0]
        if data == b"UNSB":
            break
        assert data == b"KEEP"


def test_relay_ignores_junk(service):
    relay = ("127.0.0.1", service["relay"])
    junk = _udp()
    for data in (b"", b"HOS", b"HOST", b"HOST\x01", b"HOST\x01" + b"x" * 40, b"JOIN\x01\xff\xfe",
                 b"\x00" * 1500):
        junk.sendto(data, relay)
    junk.settimeout(0.5)
    with pytest.raises(socket.timeout):
        junk.recvfrom(64)
    # Still serving.
    assert "hosts" in _get(service, "/_control/relay")
