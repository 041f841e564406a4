"""A hostile peer against a Receiver that is playing a Sender.

The Sender LV2 in jalv streams noise that a JACK client plays into it; the
Receiver (tessane_receiver_jack, joined with a live code so sealed packets
reach its opening step) plays it back into the same client. Meanwhile a third
process floods the Receiver's port: junk, short and malformed packets, rates
of 1e9 and below 8000, frame counts beyond the packet, forged seals that
announce another rate and jump the sequence, bad talkback, all with the
Sender's own address and port forged on raw IP; and well-formed packets at
another rate from a socket of its own. What is heard must stay the Sender's
noise, sample for sample after one steady delay, with no crash.

Sending forged source addresses needs root (raw sockets); without it the test
is skipped. Run as a script (--flood) this file is the flooding process.
"""

import argparse
import os
import socket
import struct
import sys
import time

import numpy as np
import pytest

from harness import audio, plugins, procs
from test_receiver_stream import free_udp_port, receiver  # noqa: F401 (fixture)
from test_sender_streaming import udp_ports_of

RATE = 48000
PERIOD = 256
LATENCY_MS = 250
CODE = "hostile-test"
HEADER = struct.Struct("<4sBBBBIIHH")
LOUD = struct.pack("<256f", *([0.9] * 256))  # 128 stereo frames far from any noise sample


def segment_delays(reference, captured, lag, search, segment=2048, step=RATE // 4):
    """The offset (frames) of each piece of reference in captured, searched
    within +-search of lag; None for a piece that does not come back clearly."""
    delays = []
    for start in range(0, len(reference) - segment, step):
        low = max(0, start + lag - search)
        window = captured[low:start + lag + search + segment]
        if len(window) < segment:
            delays.append(None)
            continue
        local, correlation = audio.find_offset(reference[start:start + segment], window)
        delays.append(low + local - start if correlation > 0.9 else None)
    return delays


def header(magic=b"AUD0", version=1, channels=2, byte6=0, flags=0, rate=48000, sequence=0, frames=128):
    return HEADER.pack(magic, version, channels, byte6, flags, rate, sequence & 0xFFFFFFFF, frames, 0)


def forged_packets(rng):
    """One round of datagrams that every check must drop."""
    seq = int(rng.integers(0, 2**32))
    noise = lambda n: rng.integers(0, 256, n, dtype=np.uint8).tobytes()  # noqa: E731
    return [
        noise(int(rng.integers(0, 1400))),                                   # junk
        b"AUD0" + noise(int(rng.integers(0, 16))),                           # shorter than a header
        header(rate=1_000_000_000, sequence=seq) + LOUD,                     # rate 1e9
        header(rate=0xFFFFFFFF, sequence=seq) + LOUD,
        header(rate=4000, sequence=seq) + LOUD,                              # below 8000
        header(frames=8192, sequence=seq) + LOUD,                            # more frames than sent
        header(frames=65535, sequence=seq) + LOUD,
        header(frames=0, sequence=seq),
        header(version=2, sequence=seq) + LOUD,
        header(channels=1, sequence=seq) + LOUD,
        header(byte6=1, sequence=seq) + LOUD,
        # Forged seals: another rate and far sequence jumps, opened only to fail.
        header(flags=1, rate=44100, sequence=seq) + noise(40 + 1024),
        header(flags=1, rate=96000, sequence=seq + 5000) + noise(40 + 1024),
        header(flags=1, sequence=seq - 1500) + noise(40 + 1024),
        header(magic=b"TALK", channels=1, flags=1, rate=48000, sequence=seq) + noise(40 + 512),
        header(magic=b"TALK", channels=2, rate=48000, sequence=seq) + LOUD,
        header(magic=b"TALK", channels=1, rate=48000, sequence=seq, frames=5000) + LOUD,
        b"TXXX" + noise(60),
    ]


def ip_udp(source, destination, payload):
    """An IPv4 + UDP datagram with a forged source (the kernel fills length and checksum)."""
    udp = struct.pack("!HHHH", source[1], destination[1], 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 0, 0, 0, 64, socket.IPPROTO_UDP, 0,
                     socket.inet_aton(source[0]), socket.inet_aton(destination[0]))
    return ip + udp


def flood(sender_port, receiver_ports, seconds, rate, pause):
    """After `pause` seconds, sends forged rounds to every receiver port for
    `seconds`, about `rate` datagrams/s."""
    time.sleep(pause)  # the flood starts at its point on the stream's timeline
    rng = np.random.default_rng(7)
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    foreign.bind(("127.0.0.1", 0))
    spoofed = ("127.0.0.1", sender_port)
    sent = 0
    sequence = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        for port in receiver_ports:
            target = ("127.0.0.1", port)
            for payload in forged_packets(rng):
                raw.sendto(ip_udp(spoofed, target, payload), target)
                sent += 1
            # Another port of the Sender's host, and a source of its own: well
            # formed, so only the peer check stands between them and the output.
            raw.sendto(ip_udp(("127.0.0.1", sender_port + 1), target, header(sequence=sequence) + LOUD), target)
            foreign.sendto(header(rate=22050, sequence=sequence) + LOUD, target)
            foreign.sendto(header(magic=b"TALK", channels=1, sequence=sequence) + LOUD[:512], target)
            sequence += 1
            sent += 3
        delay = start + sent / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)  # the flood's rate
    print(sent, flush=True)


def describe(heard, expected):
    """What a block that did not come back exact holds instead, for the report."""
    if np.any(np.abs(heard) >= 0.9):
        return "forged audio"
    same = np.flatnonzero(heard == expected)
    zeros = np.flatnonzero(heard == 0.0)
    return "exact %d, zeros %d of %d" % (len(same), len(zeros), len(heard))


def socket_drops(pid, ports):
    """Datagrams the kernel dropped on the given UDP ports of process pid
    (a full receive buffer), from /proc."""
    total = 0
    with open("/proc/%d/net/udp" % pid) as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) in ports:
                total += int(fields[-1])
    return total


def dropped_cycles(server):
    """Cycles jackd has dropped for a client that did not finish in time."""
    return procs.read_log(server.log_path, limit=10**7).count("was not finished")


def forged_source_arrives():
    """Whether a datagram with a forged source reaches a loopback socket as if
    sent from there (needs a raw socket, so root)."""
    try:
        raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    except PermissionError:
        return False
    with raw, socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        probe.settimeout(1.0)
        target = probe.getsockname()
        raw.sendto(ip_udp(("127.0.0.1", 9), target, b"probe"), target)
        try:
            data, source = probe.recvfrom(64)
        except socket.timeout:
            return False
        return data == b"probe" and source == ("127.0.0.1", 9)


def test_a_flood_of_forged_packets_changes_nothing_that_is_heard(jack_server, jalv, receiver, tmp_path):
    if not forged_source_arrives():
        pytest.skip("forging source addresses needs a raw socket (root)")
    # Synchronous: a late client is waited for, so no block is lost to the
    # machine and every sample must come back.
    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    port = free_udp_port()
    sender = jalv(plugins.SENDER_URI, server, env={"KESTRELIX_PORT": str(port)})
    client = receiver(server, "--connect", "127.0.0.1:%d" % port, "--code", CODE, "--latency", str(LATENCY_MS))
    assert client.wait_for(lambda l: l.startswith("status 2"), 8), client.lines() + [sender.log()]
    receiver_ports = sorted(udp_ports_of(client.proc.pid))
    assert receiver_ports

    frames = 8 * RATE
    report = []
    for attempt in range(3):
        signal = audio.test_signal(frames, 2, seed=11 + attempt)
        flood_log = str(tmp_path / ("flood%d.log" % attempt))
        with audio.PlayCapture(server, outputs=2, inputs=2) as rig:
            for source, sink in zip(rig.output_names, sender.audio_inputs):
                rig.connect(source, sink)
            for c in (1, 2):
                rig.connect("%s:out_%d" % (client.name, c), rig.input_names[c - 1])
            rig.run(np.zeros((0, 2), dtype=np.float32), RATE // 2)
            flooder = procs.start([sys.executable, os.path.abspath(__file__), "--flood", str(port),
                                   ",".join(map(str, receiver_ports)), "6", "3000", "1.0"], log_path=flood_log)
            try:
                logged = dropped_cycles(server)
                drops_before = socket_drops(client.proc.pid, receiver_ports)
                captured = rig.run(signal, frames + RATE)
                dropped = dropped_cycles(server) - logged
                socket_dropped = socket_drops(client.proc.pid, receiver_ports) - drops_before
            finally:
                flooder_code = flooder.wait(timeout=10)
        sent = int(procs.read_log(flood_log).split()[-1]) if flooder_code == 0 else 0
        assert sent > 10000, procs.read_log(flood_log)

        assert client.proc.poll() is None, client.lines()[-20:]
        assert np.all(np.isfinite(captured))
        lag, correlation = audio.find_offset(signal[:, 0], captured[:, 0])
        bad_blocks = [audio.mismatched_blocks(signal[:, c], captured[:, c], lag, PERIOD) for c in (0, 1)]
        bad = [len(b) for b in bad_blocks]
        delays = [d for d in segment_delays(signal[:, 0], captured[:, 0], lag, RATE // 50) if d is not None]
        report.append(dict(heard=[describe(captured[lag + b * PERIOD:lag + (b + 1) * PERIOD, 0],
                                           signal[b * PERIOD:(b + 1) * PERIOD, 0]) for b in bad_blocks[0][:5]],
                           lag=lag, correlation=correlation, bad=bad, dropped=dropped, sent=sent,
                           socket_dropped=socket_dropped,
                           delays=(min(delays), max(delays)) if delays else None))
        # The flood starts a second into the run: one delay from before it to
        # after it, and every block exact. Synchronous mode loses no blocks,
        # but a loaded machine can still time a client out (`dropped`), so a
        # failing run is repeated.
        if correlation > 0.9 and max(bad) == 0 and delays and max(delays) == min(delays):
            break
    else:
        pytest.fail("the flood changed what was heard: %s" % report)

    print(report)
    status = client.last_status()
    assert status["status"] == 2 and status["rate"] == 48000.0, status
    assert sender.is_running()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--flood", nargs=5, required=True,
                        metavar=("SENDER_PORT", "RECEIVER_PORTS", "SECONDS", "RATE", "PAUSE"))
    a = parser.parse_args()
    flood(int(a.flood[0]), [int(p) for p in a.flood[1].split(",")], float(a.flood[2]), float(a.flood[3]),
          float(a.flood[4]))
