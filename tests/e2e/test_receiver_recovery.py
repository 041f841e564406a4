"""A Sender that goes away and comes back, heard through the Receiver.

The Receiver plays the Sender LV2's tone; the Sender is stopped and the
Receiver must report the stall (no audio for more than 3 s, seen at the next
keep-alive tick). A new Sender on the same port knows nothing of the Receiver
and starts its sequence again from 0; the Receiver's repeated hello must make
it a subscriber again, and the tone must play again at its pitch with no
crash or stale audio on the way.
"""

import time

import numpy as np

from harness import audio, plugins
from test_receiver_stream import (RATE, PERIOD, capture, capture_judged, free_udp_port,  # noqa: F401 (fixture)
                                  receiver, tone_faults)

STALLED, LIVE = 3, 2
# A short first session: the new Sender's sequence from 0 is then less than
# 1000 packets behind the one the Receiver expects, which the sequence rule
# treats as late packets until it catches up (the slowest way back).
SESSION_SECONDS = 0.5


def statuses_since(client, count):
    return [int(l.split()[1]) for l in client.lines()[count:] if l.startswith("status ")]


def seconds_until_status(client, status, limit):
    """Seconds until the client reports status in a line not yet printed, or None after limit."""
    started = time.monotonic()
    seen = len(client.lines())
    while time.monotonic() - started < limit:
        if status in statuses_since(client, seen):
            return time.monotonic() - started
        time.sleep(0.1)
    return None


def test_stall_is_reported_and_a_restarted_sender_is_heard_again(jack_server, jalv, receiver):
    # Synchronous, so that a gap in the capture is the Receiver's and never
    # a cycle this machine dropped.
    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    port = free_udp_port()
    env = {"KESTRELIX_TONE": "1", "KESTRELIX_PORT": str(port)}
    first = jalv(plugins.SENDER_URI, server, env=env)
    client = receiver(server, "--connect", "127.0.0.1:%d" % port, "--latency", "250")
    assert client.wait_for(lambda l: l.startswith("status 2"), 6), client.lines() + [first.log()]
    time.sleep(SESSION_SECONDS)  # the session's length before the Sender goes

    first.stop()
    seen = len(client.lines())
    stalled = seconds_until_status(client, STALLED, 7.0)
    # The silence rule runs with the once-a-second keep-alive: more than 3 s,
    # at most about 4 s plus the status line's own second.
    assert stalled is not None and 3.0 <= stalled <= 6.0, (stalled, client.lines()[seen:])
    silent = capture(server, client, 0.5)
    assert not np.any(silent), "stale audio after the Sender went away"

    second = jalv(plugins.SENDER_URI, server, env=env)
    seen = len(client.lines())
    live = seconds_until_status(client, LIVE, 12.0)
    assert live is not None, client.lines()[seen:] + [second.log()]
    print("stalled after %.1f s; live again %.1f s after the new Sender started" % (stalled, live))

    captured, faults, attempts = capture_judged(server, client, 1.0, tone_faults, "receiver_recovery capture")
    left = captured[:, 0]
    assert second.is_running() and client.proc.poll() is None
    assert np.all(np.isfinite(captured))
    assert abs(np.max(np.abs(left)) - 0.2) < 0.01
    # After the stall the buffer waited for its whole latency again, so a
    # second of playing is unbroken tone at its pitch: no gap, and the mean
    # period over the whole second is right.
    assert faults == [], attempts
    assert abs(audio.median_period_frequency(left, RATE) - 1000.0) < 1.0
    cycles = len(audio.upward_crossings(left))
    assert cycles >= 990, "only %d of about 1000 tone cycles in the second after recovery" % cycles
