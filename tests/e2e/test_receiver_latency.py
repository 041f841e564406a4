"""The Receiver's added delay at its latency setting, measured by jack_iodelay.

jack_iodelay's test signal goes into the Sender LV2 in jalv, over UDP on
loopback to the Receiver's processor in tessane_receiver_jack on the same
server, and back into jack_iodelay, which reports the round trip about three
times a second. Both ends count the same JACK cycles, so the round trip is the
Receiver's buffering plus at most one packet and the JACK periods, and it must
not move while the stream runs.

The server runs in synchronous mode: on these machines the dummy backend drops
a late client's cycle in the default mode, and a block the Sender never saw
shortens the stream for good, which would be the machine's fault, not the
Receiver's. KX_LATENCY_SECONDS sets the length of each run (default 12; 60
for the long proof).
"""

import os
import re
import shutil

import pytest

from harness import plugins, procs
from test_receiver_stream import free_udp_port, receiver  # noqa: F401 (fixture)

RATE = 48000
PERIOD = 128
PACKET = 128
RUN_SECONDS = float(os.environ.get("KX_LATENCY_SECONDS", "12"))
# One packet waiting to fill and the JACK periods between the Sender's input,
# its network thread and the Receiver's read: 8 ms at 48 kHz.
ALLOWED_EXTRA_MS = 1000.0 * (PACKET + 2 * PERIOD) / RATE
STEADY_MS = 1.0
READING = re.compile(r"^\s*([0-9.]+) frames\s+([0-9.]+) ms total roundtrip latency")


def readings(log_text):
    """(frames, ms) of every round trip jack_iodelay reported, in order, and
    whether it lost the signal after the first reading."""
    found, lost = [], False
    for line in log_text.splitlines():
        match = READING.match(line)
        if match:
            found.append((float(match.group(1)), float(match.group(2))))
        elif found and "below threshold" in line:
            lost = True
    return found, lost


@pytest.mark.parametrize("latency_ms", [64, 250, 1000])
def test_round_trip_matches_the_latency_setting_and_holds_steady(jack_server, jalv, receiver, latency_ms,
                                                                  tmp_path):
    if shutil.which("jack_iodelay") is None:
        pytest.fail("jack_iodelay not found (Debian package jackd2)")
    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    port = free_udp_port()
    sender = jalv(plugins.SENDER_URI, server, env={"KESTRELIX_PORT": str(port)})
    client = receiver(server, "--connect", "127.0.0.1:%d" % port, "--latency", str(latency_ms))
    assert client.wait_for(lambda l: l.startswith("status 2"), 6), client.lines() + [sender.log()]

    log_path = str(tmp_path / "iodelay.log")
    meter = procs.start(["jack_iodelay"], env=server.client_env(), log_path=log_path)
    wiring = server.open_client("kxwire")
    try:
        assert procs.wait_until(lambda: wiring.get_ports("^jack_delay:"), timeout=5.0), procs.read_log(log_path)
        wiring.connect("jack_delay:out", sender.audio_inputs[0])
        wiring.connect("%s:out_1" % client.name, "jack_delay:in")
        # The first readings come while the signal is still making its first
        # trip and the meter locks on; the steady part is what follows.
        procs.wait_until(lambda: len(readings(procs.read_log(log_path, limit=10**6))[0]) >= 3,
                         timeout=5.0 + 2.0 * latency_ms / 1000.0, interval=0.2)
        settled = len(readings(procs.read_log(log_path, limit=10**6))[0])
        procs.wait_until(lambda: meter.poll() is not None, timeout=RUN_SECONDS, interval=0.5)
        assert meter.poll() is None, procs.read_log(log_path)
    finally:
        procs.stop(meter, timeout=5.0)
        wiring.close()

    found, lost = readings(procs.read_log(log_path, limit=10**6))
    steady = [ms for _, ms in found[settled:]]
    assert len(steady) >= RUN_SECONDS, (found, procs.read_log(log_path))
    extra = [ms - latency_ms for ms in steady]
    print("latency %d ms: added %.2f .. %.2f ms over %d readings" % (latency_ms, min(extra), max(extra), len(steady)))
    assert not lost, procs.read_log(log_path)
    assert 0.0 <= min(extra) and max(extra) <= ALLOWED_EXTRA_MS, extra
    assert max(steady) - min(steady) <= 2 * STEADY_MS, steady
    assert sender.is_running() and client.proc.poll() is None
    assert client.last_status()["status"] == 2
