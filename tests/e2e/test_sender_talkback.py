"""Talkback into the built Sender LV2 in jalv: "TALK" packets at 44.1 kHz from
a subscriber written here from the wire protocol are heard in the 48 kHz
output at their pitch while the program ducks to 0.25, and the program
recovers once talkback has been quiet for 250 ms."""

import math
import struct
import threading
import time

import numpy as np

from harness import audio, plugins
from test_sender_streaming import Subscriber, free_udp_port

RATE = 48000
PERIOD = 256
WINDOW = 48  # one period of the 1 kHz voice at 48 kHz: its mean is the program alone


def talk_packet(samples, rate, sequence):
    header = struct.pack("<4sBBBBIIHH", b"TALK", 1, 1, 0, 0, rate, sequence, len(samples), 0)
    return header + np.asarray(samples, dtype="<f4").tobytes()


def talk_for(peer, seconds, rate=44100, frequency=1000.0, amplitude=0.3):
    """Sends 128-sample TALK packets paced in real time."""
    start = time.monotonic()
    sequence = 0
    while time.monotonic() - start < seconds:
        n = np.arange(sequence * 128, (sequence + 1) * 128)
        peer.send(talk_packet(amplitude * np.sin(2 * math.pi * frequency * n / rate), rate, sequence))
        sequence += 1
        delay = start + sequence * 128.0 / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)  # talk packets at their real-time pace


def test_talkback_is_heard_and_ducks_the_program(jack_server, jalv):
    server = jack_server(rate=RATE, period=PERIOD)
    port = free_udp_port()
    host = jalv(plugins.SENDER_URI, server, env={"KESTRELIX_PORT": str(port)})
    peer = Subscriber(port).start()
    try:
        with audio.PlayCapture(server, outputs=2, inputs=2) as rig:
            for source, sink in zip(rig.output_names, host.audio_inputs):
                rig.connect(source, sink)
            for source, sink in zip(host.audio_outputs, rig.input_names):
                rig.connect(source, sink)
            program = np.full((RATE * 3, 2), 0.5, dtype=np.float32)
            talker = threading.Timer(0.6, talk_for, args=(peer, 1.0))
            talker.start()
            captured = rig.run(program, len(program))
            talker.join()
    finally:
        peer.close()
    assert host.is_running(), host.log()

    left = captured[:, 0].astype(np.float64)
    windows = len(left) // WINDOW
    means = left[:windows * WINDOW].reshape(windows, WINDOW).mean(axis=1)
    gain = means / 0.5
    seconds = np.arange(windows) * WINDOW / RATE
    residual = left[:windows * WINDOW] - np.repeat(means, WINDOW)
    voice_level = np.abs(residual).reshape(windows, WINDOW).max(axis=1)

    # The program's own onset (after JACK's latency) is a step, not voice.
    onset = int(np.nonzero(means > 0.2)[0][0]) + 2
    voice_level[:onset] = 0.0
    voiced = np.nonzero(voice_level > 0.1)[0]
    assert len(voiced) > 0, "no talkback was heard"
    voice_start, voice_end = seconds[voiced[0]], seconds[voiced[-1]]
    assert 0.7 < voice_end - voice_start < 1.3

    # Ducked to about 0.25 within about 100 ms of the first voice.
    ducked = np.nonzero(gain < 0.3)[0]
    ducked = ducked[ducked >= onset]
    assert len(ducked) > 0
    assert seconds[ducked[0]] - voice_start < 0.1 + 0.06  # the 40 ms prime before voice is heard
    assert abs(np.median(gain[(seconds > voice_start + 0.2) & (seconds < voice_end - 0.1)]) - 0.25) < 0.02

    # The program stays ducked while voice arrives (1 s of pushes) and for
    # 250 ms after the last one, then recovers. The voice heard may end a
    # little after the last push (it is buffered), so the span is measured
    # from the duck itself: about 1 s + 250 ms, less the 40 ms prime.
    span = seconds[ducked[-1]] - seconds[ducked[0]]
    assert 1.05 < span < 1.4, span
    inside = gain[(seconds > seconds[ducked[0]]) & (seconds < seconds[ducked[-1]])]
    # The talker shares this process (and its interpreter lock) with the JACK
    # client, so a late packet may briefly let the gain lift a little.
    assert np.mean(inside < 0.3) > 0.95 and np.max(inside) < 0.5
    assert np.min(gain[seconds > seconds[ducked[-1]] + 0.8]) > 0.7

    # The voice keeps its pitch: 1 kHz after resampling from 44.1 kHz.
    segment = residual[int((voice_start + 0.1) * RATE):int((voice_end - 0.1) * RATE)]
    crossings = np.count_nonzero((segment[:-1] < 0) & (segment[1:] >= 0))
    assert abs(crossings * RATE / len(segment) - 1000.0) < 15.0
    # Level: a late packet may let the buffer run dry once (a click), so a percentile.
    assert abs(np.percentile(np.abs(segment), 99) - 0.3) < 0.03
