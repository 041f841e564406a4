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

from harness import plugins, procs, report
from test_receiver_stream import free_udp_port, receiver  # noqa: F401 (fixture)

RATE = 48000
PERIOD = 128
PACKET = 128
RUN_SECONDS = float(os.environ.get("KX_LATENCY_SECONDS", "12"))
# One packet waiting to fill and the JACK periods between the Sender's input,
# its network thread and the Receiver's read: 8 ms at 48 kHz.
ALLOWED_EXTRA_MS = 1000.0 * (PACKET + 2 * PERIOD) / RATE
STEADY_MS = 1.0
ATTEMPTS = 3
READING = re.compile(r"^\s*([0-9.]+) frames\s+([0-9.]+) ms total roundtrip latency")


def readings(log_text):
    """The round trips (ms) jack_iodelay reported, in order; None where it lost
    the signal after its first reading."""
    found = []
    for line in log_text.splitlines():
        match = READING.match(line)
        if match:
            found.append(float(match.group(2)))
        elif found and "below threshold" in line:
            found.append(None)
    return found


def judge(window, latency_ms):
    """(passed, summary) of one run's readings."""
    steady = [ms for ms in window if ms is not None]
    if len(steady) < RUN_SECONDS or None in window:
        return False, dict(readings=len(steady), lost=window.count(None))
    extra = [ms - latency_ms for ms in steady]
    summary = dict(readings=len(steady), low=round(min(extra), 3), high=round(max(extra), 3))
    passed = 0.0 <= min(extra) and max(extra) <= ALLOWED_EXTRA_MS and max(steady) - min(steady) <= 2 * STEADY_MS
    return passed, summary


@pytest.mark.parametrize("latency_ms", [64, 250, 1000])
def test_round_trip_matches_the_latency_setting_and_holds_steady(jack_server, jalv, receiver, latency_ms,
                                                                  tmp_path):
    if shutil.which("jack_iodelay") is None:
        pytest.fail("jack_iodelay not found (Debian package jackd2)")
    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    port = free_udp_port()
    sender = jalv(plugins.SENDER_URI, server, env={"KESTRELIX_PORT": str(port)})
    log_path = str(tmp_path / "iodelay.log")
    meter = procs.start(["jack_iodelay"], env=server.client_env(), log_path=log_path)
    wiring = server.open_client("kxwire")
    log = lambda: readings(procs.read_log(log_path, limit=10**7))  # noqa: E731
    runs = []
    try:
        assert procs.wait_until(lambda: wiring.get_ports("^jack_delay:"), timeout=5.0), procs.read_log(log_path)
        wiring.connect("jack_delay:out", sender.audio_inputs[0])
        for _ in range(ATTEMPTS):
            # A fresh session each run: on a loaded machine the Sender's client
            # can miss a cycle (the stream is a packet short for good) or the
            # stream can stall longer than a short buffer (played late for
            # good, as the buffer never re-buffers). A wrong or drifting buffer
            # fails every run.
            client = receiver(server, "--connect", "127.0.0.1:%d" % port, "--latency", str(latency_ms))
            assert client.wait_for(lambda l: l.startswith("status 2"), 6), client.lines() + [sender.log()]
            wiring.connect("%s:out_1" % client.name, "jack_delay:in")
            # The first readings come while the signal makes its first trip
            # and the meter locks on; the run judged is what follows.
            locked = len(log())
            procs.wait_until(lambda: len(log()) >= locked + 3, timeout=5.0 + 2.0 * latency_ms / 1000.0,
                             interval=0.2)
            start = len(log())
            procs.wait_until(lambda: meter.poll() is not None, timeout=RUN_SECONDS, interval=0.5)
            assert meter.poll() is None, procs.read_log(log_path)
            passed, summary = judge(log()[start:], latency_ms)
            runs.append(summary)
            if passed:
                break
            client.stop()
        else:
            pytest.fail("latency %d ms: no steady run within 0..%.1f ms of the setting: %s"
                        % (latency_ms, ALLOWED_EXTRA_MS, runs))
    finally:
        procs.stop(meter, timeout=5.0)
        wiring.close()

    report.retried("receiver_latency %d ms" % latency_ms, len(runs), runs[:-1])
    print("latency %d ms: %d runs: %s" % (latency_ms, len(runs), runs))
    assert sender.is_running() and client.proc.poll() is None
    assert client.last_status()["status"] == 2
