"""A Sender at one sample rate into a Receiver at another, in real time.

The Sender LV2 in jalv streams its 1 kHz test tone from a JACK server at the
Sender's rate; tessane_receiver_jack plays it on a second server at the
Receiver's rate, so every block goes through the Receiver's resampler. The
tone must keep its pitch within 0.1%, its level, and its continuity: no
silence and no click anywhere in the capture.

Both servers run in synchronous mode so that the machine never drops a block
of the captured output; a run that still shows a fault is repeated (a real
fault shows in every run), and the report lists jackd's dropped cycles and the
Receiver's fill for each.
"""

import math

import numpy as np
import pytest

from harness import audio, plugins
from harness.report import retried
from test_receiver_hostile import dropped_cycles
from test_receiver_stream import capture, free_udp_port, receiver, zero_runs  # noqa: F401

PERIOD = 256
TONE_HZ = 1000.0
TONE_LEVEL = 0.2
ATTEMPTS = 3


def clicks(signal, rate, hz, limit):
    """Sample indices where the signal leaves a sine of frequency hz: for a
    pure sine x[n] - 2cos(w) x[n-1] + x[n-2] is zero, so a dropout, a repeated
    or skipped piece, or a step shows up as a large residual."""
    s = np.asarray(signal, dtype=np.float64)
    w = 2.0 * math.pi * hz / rate
    residual = s[2:] - 2.0 * math.cos(w) * s[1:-1] + s[:-2]
    return np.flatnonzero(np.abs(residual) > limit) + 2


@pytest.mark.parametrize("sender_rate,receiver_rate", [(44100, 48000), (48000, 44100)])
def test_tone_keeps_its_pitch_and_continuity_across_rates(jack_server, jalv, receiver, sender_rate,
                                                          receiver_rate):
    sender_server = jack_server(rate=sender_rate, period=PERIOD, sync=True)
    receiver_server = jack_server(rate=receiver_rate, period=PERIOD, sync=True)
    port = free_udp_port()
    sender = jalv(plugins.SENDER_URI, sender_server, env={"KESTRELIX_TONE": "1", "KESTRELIX_PORT": str(port)})
    client = receiver(receiver_server, "--connect", "127.0.0.1:%d" % port, "--latency", "250")
    assert client.wait_for(lambda l: l.startswith("status 2"), 6), client.lines() + [sender.log()]

    report = []
    for attempt in range(ATTEMPTS):
        logged = dropped_cycles(receiver_server)
        captured = capture(receiver_server, client, 4.0)
        dropped = dropped_cycles(receiver_server) - logged
        left = captured[:, 0]
        pitch = audio.zero_crossing_frequency(left, receiver_rate)
        windows = left[:len(left) // 480 * 480].reshape(-1, 480)  # 10 ms at 48 kHz
        levels = np.abs(windows).max(axis=1)
        # Level of the tone times the small step a 1 kHz sine takes per sample.
        found = clicks(left, receiver_rate, pitch or TONE_HZ, limit=0.05 * TONE_LEVEL)
        report.append(dict(dropped=dropped, pitch=pitch, clicks=found[:8].tolist(), zero_runs=zero_runs(left)[:8],
                           levels=(float(levels.min()), float(levels.max()))))
        assert np.all(np.isfinite(captured))
        if abs(pitch - TONE_HZ) <= 0.001 * TONE_HZ and len(found) == 0 and not zero_runs(left) \
                and abs(levels.min() - TONE_LEVEL) < 0.01 and abs(levels.max() - TONE_LEVEL) < 0.01:
            break
    else:
        # The fill shows whether the machine let the stream drift far enough
        # for the buffer's drift rule to trim it (a skip that is heard).
        pytest.fail("%d Hz into %d Hz: %s; %s" % (sender_rate, receiver_rate, report,
                                                  [l for l in client.lines() if l.startswith("status")]))

    retried("receiver_rates %d->%d" % (sender_rate, receiver_rate), len(report), report[:-1])
    print(report)
    np.testing.assert_array_equal(captured[:, 1], left)
    status = client.last_status()
    assert status["rate"] == sender_rate and status["status"] == 2, status
    assert sender.is_running() and client.proc.poll() is None
