"""Checks of the fake service itself, so tests built on it can trust it."""

import asyncio
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

import aiohttp
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from testca import make_test_ca  # noqa: E402
from ws_messages import receive_binary  # noqa: E402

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


def _post(service, path, body):
    url = "https://127.0.0.1:%d%s" % (service["port"], path)
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=service["context"], timeout=5) as answer:
        return json.loads(answer.read())


def _relay_until(service, predicate, timeout=5.0):
    """Polls the relay's snapshot until predicate holds (or timeout); returns the last one."""
    deadline = time.monotonic() + timeout
    while True:
        snapshot = _get(service, "/_control/relay")
        if predicate(snapshot) or time.monotonic() >= deadline:
            return snapshot
        time.sleep(0.02)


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
    joined = _relay_until(service, lambda s: ["join", CODE.decode()] in [[e["event"], e["code"]] for e in s["events"]])
    assert ["join", CODE.decode()] in [[e["event"], e["code"]] for e in joined["events"]]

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


# The relay's WebSocket ------------------------------------------------------------

def _ws_run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 20))


async def _ws_open(session, service, code, host="localhost"):
    url = "wss://%s:%d/ws?c=%s" % (host, service["port"], code)
    return await session.ws_connect(url, ssl=service["context"], autoping=True)


async def _host_until_subscribed(sender, relay, code):
    sender.sendto(b"HOST\x01" + code, relay)
    loop = asyncio.get_running_loop()
    data = await loop.run_in_executor(None, lambda: sender.recvfrom(64)[0])
    assert data == b"SUBS\x01"


def test_websocket_gets_every_packet_of_its_code_unchanged(service):
    relay = ("127.0.0.1", service["relay"])
    code = b"kvoxa-wsws2345"
    other = b"kvoxa-other234"
    sender, stranger, joiner = _udp(), _udp(), _udp()
    joiner.sendto(b"JOIN\x01" + code, relay)

    async def scenario():
        async with aiohttp.ClientSession() as session:
            ws = await _ws_open(session, service, code.decode())
            await _host_until_subscribed(sender, relay, code)
            await _host_until_subscribed(stranger, relay, other)
            sealed = b"AUD0\x01\x02\x00\x01" + bytes(12) + b"s" * 40 + b"x" * 1024
            plain = b"AUD0\x01\x02\x00\x00" + bytes(12) + b"p" * 1024
            packets = [sealed, plain, b"TALK" + bytes(30), b"\x00" * 1500]
            for p in packets:
                stranger.sendto(b"AUD0" + b"\xff" * 40, relay)  # another code's stream
                sender.sendto(p, relay)
            got = await receive_binary(ws, len(packets))
            await ws.close()
            return packets, got

    packets, got = _ws_run(scenario())
    assert got == packets
    # The UDP sink of the same code got them too.
    assert [joiner.recvfrom(2048)[0] for _ in packets] == packets

    # The service sees the close after the client has sent it.
    snapshot = _relay_until(service, lambda s: code.decode() not in s["websockets"])
    assert snapshot["audio"][code.decode()] == {"sealed": 1, "plain": 1}
    assert code.decode() not in snapshot["websockets"]  # closed, so removed
    events = [(e["event"], e["code"]) for e in snapshot["events"]]
    assert ("ws-open", code.decode()) in events and ("ws-close", code.decode()) in events


def test_websocket_reports_its_sni_and_refuses_bad_codes(service):
    async def scenario():
        async with aiohttp.ClientSession() as session:
            ws = await _ws_open(session, service, "kvoxa-sni23456")
            stats = _get(service, "/_control/relay")["websockets"]["kvoxa-sni23456"]
            await ws.close()
            refused = []
            for bad in ("", "x" * 33, "%C3%A9t%C3%A9", "a%00b", "a%0Ab"):
                try:
                    await _ws_open(session, service, bad)
                    refused.append(None)
                except aiohttp.WSServerHandshakeError as error:
                    refused.append(error.status)
            return stats, refused

    stats, refused = _ws_run(scenario())
    assert [s["sni"] for s in stats] == ["localhost"]
    assert refused == [400] * 5


@pytest.mark.parametrize("mode, close_code", [("close", 1001), ("abort", None)])
def test_websocket_drop_ends_every_connection(service, mode, close_code):
    code = "kvoxa-drop%s" % ("2345" if mode == "close" else "6789")

    async def scenario():
        async with aiohttp.ClientSession() as session:
            clients = [await _ws_open(session, service, code) for _ in range(2)]
            loop = asyncio.get_running_loop()
            dropped = await loop.run_in_executor(None, lambda: _post(service, "/_control/ws-drop", {"mode": mode}))
            ends = []
            for ws in clients:
                message = await ws.receive(timeout=5)
                ends.append((message.type, message.data if message.type == aiohttp.WSMsgType.CLOSE else None))
                await ws.close()
            return dropped, ends

    dropped, ends = _ws_run(scenario())
    assert dropped == {"dropped": 2}
    for kind, got_code in ends:
        assert kind in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR)
        if close_code is not None:
            assert kind == aiohttp.WSMsgType.CLOSE and got_code == close_code
        else:
            assert kind != aiohttp.WSMsgType.CLOSE  # no closing handshake
    assert code not in _relay_until(service, lambda s: code not in s["websockets"])["websockets"]


def test_links_can_live_on_another_host(service):
    """The default answers make their links on the links host once one is set,
    and on the host the request came to otherwise (also after a reset)."""
    here = "127.0.0.1:%d" % service["port"]
    try:
        for links_host in ("listen.links-elsewhere.example", ""):
            _post(service, "/_control/links-host", {"host": links_host})
            expected = links_host or here
            upload = urllib.request.Request(
                "https://%s/api/upload" % here, method="POST",
                data=b"--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nt\r\n--b--\r\n",
                headers={"Content-Type": "multipart/form-data; boundary=b"})
            with urllib.request.urlopen(upload, context=service["context"], timeout=5) as answer:
                assert json.loads(answer.read())["url"] == "https://%s/l/abcd1234" % expected
            studio = _post(service, "/api/studio-link", {})
            assert studio["url"].startswith("https://%s/studio#t=" % expected)
        _post(service, "/_control/links-host", {"host": "other.example"})
        _post(service, "/_control/reset", {})
        assert _post(service, "/api/studio-link", {})["url"].startswith("https://%s/" % here)
    finally:
        _post(service, "/_control/reset", {})
