"""The seeded impairment relay: reproducible decisions, the rates asked for,
and the same behaviour on the wire, in both directions."""

import json
import os
import signal
import socket
import statistics
import struct
import subprocess
import threading
import time

import pytest

from harness import procs
from harness.impair import FORWARD, REPLY, Impairment, SkippedCycles

HERE = os.path.dirname(os.path.abspath(__file__))
RELAY_SCRIPT = os.path.join(HERE, "..", "fakes", "impairment_relay.py")


def decisions(seed, count, **params):
    impairment = Impairment(seed, FORWARD, **params)
    return [impairment.decide()[0] for _ in range(count)]


def drop_runs(actions):
    runs, current = [], 0
    for action in actions:
        if action == "drop":
            current += 1
        elif current:
            runs.append(current)
            current = 0
    if current:
        runs.append(current)
    return runs


def test_same_seed_same_pattern_other_seed_other_pattern():
    params = dict(loss=0.1, burst=3.0, reorder=0.05, duplicate=0.05, jitter_ms=5.0)
    first = decisions(1234, 3000, **params)
    assert first == decisions(1234, 3000, **params)
    assert first != decisions(1235, 3000, **params)
    # The directions draw independently, so impairing replies never shifts the
    # forward pattern.
    assert first != [Impairment(1234, REPLY, **params).decide()[0] for _ in range(3000)]


@pytest.mark.parametrize("loss, burst", [
    (0.0, 1.0), (0.02, 1.0), (0.1, 1.0), (0.1, 4.0), (0.3, 2.5), (1.0, 1.0),
])
def test_loss_rate_and_burst_length_match_the_settings(loss, burst):
    count = 40000
    actions = decisions(99, count, loss=loss, burst=burst)
    measured = actions.count("drop") / count
    assert measured == pytest.approx(loss, abs=0.02)
    runs = drop_runs(actions)
    if 0.0 < loss < 1.0:
        # Independent losses still bunch a little: mean run 1 / (1 - loss).
        expected = burst if burst > 1.0 else 1.0 / (1.0 - loss)
        assert statistics.mean(runs) == pytest.approx(expected, rel=0.2)


@pytest.mark.parametrize("param, value", [("loss", -0.1), ("duplicate", 1.5), ("delay_ms", -1)])
def test_bad_settings_are_refused(param, value):
    with pytest.raises(ValueError):
        Impairment(0, FORWARD, **{param: value})


def exchange(relay_address, count, *, gap=0.001, quiet=0.4, limit=10.0):
    """Sends numbered datagrams to the relay and returns the numbers echoed back, in order.

    Reads while sending so the socket's receive buffer never overflows.
    """
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    got = []

    def drain(timeout):
        sock.settimeout(timeout)
        try:
            while True:
                data, _ = sock.recvfrom(2048)
                got.append(struct.unpack("!I", data[:4])[0])
                sock.settimeout(timeout)
        except (socket.timeout, BlockingIOError):
            pass

    for i in range(count):
        sock.sendto(struct.pack("!I", i) + b"x" * 60, relay_address)
        drain(gap)
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        before = len(got)
        drain(quiet)
        if len(got) == before:
            break
    sock.close()
    return got


IMPAIRED = dict(loss=0.1, burst=2.0, reorder=0.05, duplicate=0.05)


def test_relay_on_the_wire_is_reproducible_and_matches_its_counters(udp_echo, impairment_relay):
    runs = []
    for seed in (7, 7, 8):
        relay = impairment_relay(forward_to=udp_echo.address, seed=seed, impair=(FORWARD,),
                                 **IMPAIRED)
        got = exchange(relay.address, 400)
        counters = relay.counters()
        pattern = relay.pattern(FORWARD)
        relay.stop()
        runs.append(got)
        forward = counters[FORWARD]
        assert forward["received"] == 400
        assert forward["dropped"] == pattern.count("drop") > 0
        assert forward["duplicated"] > 0 and forward["reordered"] > 0
        assert forward["sent"] == 400 - forward["dropped"] + forward["duplicated"]
        assert len(got) == forward["sent"] == counters[REPLY]["sent"]
        dropped = {i for i, action in enumerate(pattern) if action == "drop"}
        assert set(got) == set(range(400)) - dropped
        assert len(got) - len(set(got)) == forward["duplicated"]
        assert any(a > b for a, b in zip(got, got[1:])), "no packet arrived out of order"
    assert runs[0] == runs[1]
    assert runs[0] != runs[2]


def round_trips(relay_address, count):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(2.0)
    times = []
    for i in range(count):
        sent = time.monotonic()
        sock.sendto(struct.pack("!I", i), relay_address)
        data, _ = sock.recvfrom(64)
        assert struct.unpack("!I", data[:4])[0] == i
        times.append((time.monotonic() - sent) * 1000.0)
    sock.close()
    return times


@pytest.mark.parametrize("delay_ms, jitter_ms", [(40.0, 0.0), (30.0, 20.0)])
def test_delay_and_jitter_measured_on_loopback(udp_echo, impairment_relay, delay_ms, jitter_ms):
    relay = impairment_relay(forward_to=udp_echo.address, seed=3, delay_ms=delay_ms,
                             jitter_ms=jitter_ms, impair=(FORWARD,))
    times = round_trips(relay.address, 25)
    assert min(times) >= delay_ms - jitter_ms - 1.0
    # Generous upper bound: only catches a relay that ignores or compounds the delay.
    assert statistics.median(times) < delay_ms + jitter_ms + 150.0
    if jitter_ms:
        assert max(times) - min(times) > jitter_ms / 2


def test_jitter_alone_keeps_order(udp_echo, impairment_relay):
    relay = impairment_relay(forward_to=udp_echo.address, seed=5, delay_ms=20.0,
                             jitter_ms=15.0, impair=(FORWARD,))
    got = exchange(relay.address, 200, gap=0.0005)
    assert got == list(range(200))


def test_replies_go_back_to_their_own_client_and_extra_clients_are_refused(
        udp_echo, impairment_relay):
    relay = impairment_relay(forward_to=udp_echo.address, seed=1, max_clients=2)
    clients = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(3)]
    try:
        for index, client in enumerate(clients):
            client.bind(("127.0.0.1", 0))
            client.settimeout(0.5)
            client.sendto(b"client-%d" % index, relay.address)
        for index, client in enumerate(clients[:2]):
            assert client.recvfrom(64)[0] == b"client-%d" % index
        with pytest.raises(socket.timeout):
            clients[2].recvfrom(64)
        assert relay.counters()["refused"] == 1
    finally:
        for client in clients:
            client.close()


def test_relay_as_a_process_stops_by_pid_and_reports(udp_echo, tmp_path):
    stats = tmp_path / "stats.json"
    proc = subprocess.Popen(
        ["/usr/bin/python3", RELAY_SCRIPT, "--forward", "%s:%d" % udp_echo.address,
         "--seed", "11", "--loss", "0.2", "--impair", "forward", "--stats", str(stats)],
        stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        line = proc.stdout.readline()
        assert line.startswith("listening "), line
        host, port = line.split()[1].rsplit(":", 1)
        got = exchange((host, int(port)), 200)
        assert 0 < len(got) < 200
        os.kill(proc.pid, signal.SIGTERM)
        assert proc.wait(timeout=5) == 0
    finally:
        procs.stop(proc)
        proc.stdout.close()
    report = json.loads(stats.read_text())
    assert report["counters"][FORWARD]["received"] == 200
    assert report["counters"][FORWARD]["sent"] == len(got)
    assert report["pattern"][FORWARD] == decisions(11, 200, loss=0.2)


def audio_datagram(sequence, sealed=False, magic=b"AUD0"):
    header = magic + struct.pack("<BBBBIIHH", 1, 2, 0, 1 if sealed else 0, 48000, sequence, 128, 0)
    return header + struct.pack("<I", sequence) * 8


@pytest.mark.parametrize("every, packets", [(50, 1), (4, 2), (2, 1)])
def test_skipped_cycles_vanish_and_the_sequence_closes_up(every, packets):
    skips = SkippedCycles(every, packets)
    kept = [skips.apply(audio_datagram(s)) for s in range(1000, 1000 + 40 * every * packets)]
    removed = [i for i, d in enumerate(kept) if d is None]
    # The last cycle of every `every`, and nothing else.
    assert removed == [i for i in range(len(kept)) if i % (every * packets) >= (every - 1) * packets]
    passed = [d for d in kept if d is not None]
    sequences = [struct.unpack_from("<I", d, 12)[0] for d in passed]
    assert sequences == list(range(1000, 1000 + len(passed)))
    # Only the sequence field changes: the audio is the packet's own.
    originals = [struct.unpack_from("<I", d, 20)[0] for d in passed]
    assert originals == [1000 + i for i in range(len(kept)) if i not in set(removed)]


def test_skipped_cycles_leave_other_datagrams_alone():
    skips = SkippedCycles(2)
    for datagram in (audio_datagram(5, sealed=True), audio_datagram(6, magic=b"TALK"), b"KEEP", b"AUD0"):
        assert skips.apply(datagram) == datagram
    assert skips.removed == 0


def numbered_stream(relay_address, seconds, pace=0.002):
    """Sends numbered datagrams at a steady pace for `seconds` and returns
    [(number, arrival seconds since the first send)] of what came back."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.setblocking(False)
    got, start, sent = [], time.monotonic(), 0
    while time.monotonic() - start < seconds + 0.5:
        if time.monotonic() - start < seconds and time.monotonic() - start >= sent * pace:
            sock.sendto(struct.pack("!I", sent), relay_address)
            sent += 1
        try:
            while True:
                data, _ = sock.recvfrom(64)
                got.append((struct.unpack("!I", data[:4])[0], time.monotonic() - start))
        except BlockingIOError:
            time.sleep(0.0005)
    sock.close()
    return got, sent


def test_an_outage_loses_everything_for_its_length(udp_echo, impairment_relay):
    relay = impairment_relay(forward_to=udp_echo.address, seed=2, impair=(FORWARD,))
    timer = threading.Timer(0.3, lambda: relay.outage(0.25, direction=FORWARD))
    timer.start()
    got, sent = numbered_stream(relay.address, 1.0)
    timer.join()
    missing = sorted(set(range(sent)) - {n for n, _ in got})
    counters = relay.counters(FORWARD)
    pattern = relay.pattern(FORWARD)
    assert counters["outage"] == pattern.count("outage")
    # About 0.25 s of a stream at 500 datagrams a second, in one stretch.
    assert 100 <= counters["outage"] <= 135, counters
    assert missing == [n for n, action in enumerate(pattern) if action == "outage"]
    assert missing == list(range(missing[0], missing[-1] + 1))
