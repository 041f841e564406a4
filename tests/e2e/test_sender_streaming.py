"""The built Sender LV2 in jalv on a JACK dummy server, streaming to a
subscriber written here from the wire protocol alone (no code of ours):
"SUBS" then "KEEP" each second; 1044-byte "AUD0" packets of 128 frames."""

import os
import socket
import struct
import threading
import time

import numpy as np
import pytest

from harness import audio, plugins, report

PERIOD = 256
HEADER = struct.Struct("<4sBBBBIIHH")  # magic, version, channels, reserved, flags, rate, sequence, frames, reserved


class Subscriber:
    """A Receiver stand-in: subscribes to a Sender on loopback and keeps every packet."""

    def __init__(self, port):
        self.target = ("127.0.0.1", port)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.05)
        self.packets = []  # (arrival time, bytes)
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.sock.sendto(b"SUBS\x01", self.target)
        self._thread.start()
        return self

    def _run(self):
        next_keep = time.monotonic()
        while not self._stop.is_set():
            if time.monotonic() >= next_keep:
                self.sock.sendto(b"KEEP", self.target)
                next_keep += 1.0
            try:
                data, _ = self.sock.recvfrom(70000)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.packets.append((time.monotonic(), data))

    def send(self, data):
        self.sock.sendto(data, self.target)

    def take(self):
        with self._lock:
            taken, self.packets = self.packets, []
        return taken

    def wait_for_packets(self, count, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if len(self.packets) >= count:
                    return True
            time.sleep(0.02)
        return False

    def close(self):
        self._stop.set()
        self._thread.join(2.0)
        self.sock.close()


def parse_audio(data):
    """Header fields and (frames x 2) samples of a plain audio packet."""
    magic, version, channels, reserved, flags, rate, sequence, frames, reserved2 = HEADER.unpack_from(data)
    samples = np.frombuffer(data, dtype="<f4", offset=HEADER.size)
    return dict(magic=magic, version=version, channels=channels, reserved=reserved, flags=flags,
                rate=rate, sequence=sequence, frames=frames, reserved2=reserved2,
                samples=samples.reshape(-1, 2) if samples.size % 2 == 0 else samples)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def udp_ports_of(pid):
    """UDP ports bound by the sockets that process pid holds (from /proc)."""
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    for name in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, name))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = set()
    with open("/proc/%d/net/udp" % pid) as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[9] in inodes:
                ports.add(int(fields[1].split(":")[1], 16))
    return ports


@pytest.fixture
def subscriber():
    made = []

    def make(port):
        peer = Subscriber(port).start()
        made.append(peer)
        return peer

    yield make
    for peer in made:
        peer.close()


def check_stream(packets, rate):
    """Every packet well-formed, 128 frames, sequence continuous; returns the samples."""
    assert packets, "no audio packets arrived"
    sequences, chunks = [], []
    for _, data in packets:
        assert len(data) == 1044
        p = parse_audio(data)
        assert (p["magic"], p["version"], p["channels"], p["reserved"], p["flags"]) == (b"AUD0", 1, 2, 0, 0)
        assert (p["rate"], p["frames"], p["reserved2"]) == (int(rate), 128, 0)
        sequences.append(p["sequence"])
        chunks.append(p["samples"])
    steps = np.diff(np.array(sequences, dtype=np.int64)) % (1 << 32)
    assert np.all(steps == 1), "sequence gaps at %s" % np.nonzero(steps != 1)[0][:10]
    return np.concatenate(chunks)


@pytest.mark.parametrize("rate", [48000, 44100])
@pytest.mark.parametrize("channels", [2, 1])
def test_sender_streams_what_it_passes_through(jack_server, jalv, subscriber, rate, channels):
    server = jack_server(rate=rate, period=PERIOD)
    port = free_udp_port()
    host = jalv(plugins.SENDER_URI, server, env={"KESTRELIX_PORT": str(port)})
    assert port in udp_ports_of(host.proc.pid), "KESTRELIX_PORT was not bound"
    peer = subscriber(port)

    tone = audio.sine(int(rate * 2.5), channels, rate, 1000.0, amplitude=0.5)
    # Noise on top makes every 128-frame block unique, so alignment is unambiguous.
    tone += audio.test_signal(len(tone), channels, seed=rate + channels, amplitude=0.05)
    # The output is the input, sample for sample, after JACK's fixed latency.
    expected_out = np.repeat(tone[:, :1], 2, axis=1) if channels == 1 else tone
    if channels == 1:
        expected_out[:, 1] = 0.0  # the right input is not connected: silence

    # A loaded machine may drop more cycles than JACK reports, so a run whose
    # differences go beyond its xruns is repeated (up to three runs, listed at
    # the end of the test run); a real fault (gain, swap, a wrong stream) fails
    # every one.
    runs = []
    for _ in range(3):
        problem = stream_once(server, host, peer, tone, expected_out, channels, rate)
        runs.append(problem)
        if problem is None:
            break
    report.retried("sender_streaming passthrough %d ch %d Hz" % (channels, rate), len(runs), runs[:-1])
    assert runs[-1] is None, runs


def stream_once(server, host, peer, tone, expected_out, channels, rate):
    """Plays tone through the Sender once; returns None when the pass-through
    and the stream both carried it, else what was wrong."""
    with audio.PlayCapture(server, outputs=channels, inputs=2) as rig:
        for source, sink in zip(rig.output_names, host.audio_inputs):
            rig.connect(source, sink)
        for source, sink in zip(host.audio_outputs, rig.input_names):
            rig.connect(source, sink)
        peer.take()
        started = time.monotonic()
        captured = rig.run(tone, len(tone) + 16 * PERIOD)
        elapsed = time.monotonic() - started
        # The last packets may still be on their way. Fewer may come when the
        # host dropped cycles; the checks below judge that, so this only waits.
        peer.wait_for_packets((len(tone) + 16 * PERIOD) // 128, 2.0)
        packets = peer.take()
        xruns = rig.xruns
    assert host.is_running(), host.log()

    lag, correlation = audio.find_offset(expected_out, captured)
    if correlation <= 0.5:
        return "output correlates %.2f with the input" % correlation
    bad = [len(audio.mismatched_blocks(expected_out[:, c], captured[:, c], lag, PERIOD)) for c in range(2)]
    if max(bad) > max(xruns, 2):
        return "output differs in %s blocks with %d xruns" % (bad, xruns)

    streamed = check_stream(packets, rate)
    rate_seen = len(packets) / elapsed
    if abs(rate_seen - rate / 128.0) >= 0.15 * rate / 128.0:
        return "%.1f packets a second" % rate_seen

    # The streamed samples are the tone fed in: find the first block of the
    # tone in the stream, then compare everything after it.
    first_block = expected_out[PERIOD:PERIOD + 128]
    matches = [i for i in range(len(streamed) - 128)
               if np.array_equal(streamed[i:i + 128], first_block)]
    if not matches:
        return "the tone never appeared in the stream"
    start = matches[0] - PERIOD
    span = min(len(expected_out), len(streamed) - start)
    differing = np.nonzero(np.any(streamed[start:start + span] != expected_out[:span], axis=1))[0]
    # A cycle JACK drops shifts the rest; allow it only when xruns were reported.
    if len(differing) and xruns == 0:
        return "stream differs from frame %d with no xrun" % differing[0]
    return None


def test_test_tone_streams_a_1khz_sine_at_0_2(jack_server, jalv, subscriber):
    server = jack_server(rate=48000, period=PERIOD)
    port = free_udp_port()
    host = jalv(plugins.SENDER_URI, server, env={"KESTRELIX_PORT": str(port), "KESTRELIX_TONE": "1"})
    peer = subscriber(port)
    assert peer.wait_for_packets(200, 5.0), host.log()
    peer.take()
    time.sleep(1.0)  # the measured second
    packets = peer.take()
    samples = check_stream(packets, 48000)
    assert 330 <= len(packets) <= 420
    assert np.array_equal(samples[:, 0], samples[:, 1])
    assert abs(np.max(np.abs(samples)) - 0.2) < 0.002
    crossings = np.count_nonzero((samples[:-1, 0] < 0) & (samples[1:, 0] >= 0))
    assert abs(crossings * 48000.0 / len(samples) - 1000.0) < 5.0


def test_taken_port_falls_back_to_a_free_one(jack_server, jalv, subscriber):
    server = jack_server(rate=48000, period=PERIOD)
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        holder.bind(("0.0.0.0", 0))
        taken = holder.getsockname()[1]
        host = jalv(plugins.SENDER_URI, server, env={"KESTRELIX_PORT": str(taken), "KESTRELIX_TONE": "1"})
        ports = udp_ports_of(host.proc.pid) - {taken}
        assert taken not in udp_ports_of(host.proc.pid)
        streaming = []
        for port in ports:
            peer = subscriber(port)
            if peer.wait_for_packets(10, 2.0):
                streaming.append(port)
        assert len(streaming) == 1, (ports, streaming)
    finally:
        holder.close()
