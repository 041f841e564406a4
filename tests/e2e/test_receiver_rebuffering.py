"""The Receiver keeps the latency the listener chose through outages and a
Sender that falls behind.

The Sender LV2 in jalv streams what a JACK client plays into it: each frame
carries its own index (a value exact in float), so every sample the
Receiver's processor (tessane_receiver_jack) plays back tells how long ago
it was played in, and silence is exactly 0. The stream goes through the
impairment relay, which blacks it out for a while or removes one Sender
cycle in fifty with the sequence numbers closed up, as when the Sender's
host drops a cycle at an xrun.

The server runs in synchronous mode at a 128-frame period, one packet, so
the Sender's and the Receiver's cycles are one clock: the delay of a frame
moves only when audio is skipped or repeated. Where a packet lands relative
to the Receiver's read decides by up to a packet where playback restarts.
A loaded machine still loses a whole cycle now and then (more often than
it repeats one), and its timeline can run slower than the wall clock that
times the outages, so the outages are found in the capture, not by time.
"""

import threading

import numpy as np
import pytest

from harness import plugins
from harness.audio import PlayCapture
from harness.impair import REPLY
from test_receiver_stream import free_udp_port, receiver, zero_runs  # noqa: F401 (fixture)

RATE = 48000
PERIOD = 128
PACKET = 128
CODE_SPAN = 1 << 20  # frames before the index code repeats (21.8 s)
# Besides the buffer: a packet waiting to fill and the periods between the
# Sender's input, its network thread and the Receiver's read.
OVERHEAD_FRAMES = PACKET + 2 * PERIOD


def index_code(frames):
    """Frame i carries ((i mod CODE_SPAN) + 1) / 2 CODE_SPAN: never 0, exact in float."""
    i = np.arange(frames) % CODE_SPAN
    return ((i + 1) / float(2 * CODE_SPAN)).astype(np.float32)


def delays(captured):
    """(positions, delays in frames) of every non-silent captured sample."""
    left = captured[:, 0].astype(np.float64)
    at = np.flatnonzero(left != 0.0)
    scaled = left[at] * 2 * CODE_SPAN
    assert np.all(scaled == np.rint(scaled)), "audio came back altered"
    source = np.rint(scaled).astype(np.int64) - 1
    return at, (at - source) % CODE_SPAN


def gaps(captured):
    """(start, length) of the silent stretches after the first audio."""
    return zero_runs(captured[:, 0])


def stretch(at, delay, start, end):
    """Delays of the audio between capture positions start and end."""
    inside = (at >= start) & (at < end)
    return delay[inside]


def play_through(server, sender, client, frames, events):
    """Plays the index code into the Sender for `frames` while `events`
    [(seconds, action)] run on timers; returns the Receiver's output."""
    code = index_code(frames)
    signal = np.stack([code, code], axis=1)
    timers = [threading.Timer(at, action) for at, action in events]
    with PlayCapture(server, outputs=2, inputs=2) as rig:
        for source, sink in zip(rig.output_names, sender.audio_inputs):
            rig.connect(source, sink)
        for c in (1, 2):
            rig.connect("%s:out_%d" % (client.name, c), rig.input_names[c - 1])
        for timer in timers:
            timer.start()
        try:
            captured = rig.run(signal, frames)
        finally:
            for timer in timers:
                timer.cancel()
    assert np.all(np.isfinite(captured))
    return captured


def session(jack_server, jalv, receiver, impairment_relay, latency_ms, **relay_options):
    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    port = free_udp_port()
    sender = jalv(plugins.SENDER_URI, server, env={"KESTRELIX_PORT": str(port)})
    relay = impairment_relay(forward_to=("127.0.0.1", port), seed=1, impair=(REPLY,), **relay_options)
    client = receiver(server, "--connect", "127.0.0.1:%d" % relay.address[1], "--latency", str(latency_ms))
    assert client.wait_for(lambda l: l.startswith("status 2"), 6), client.lines() + [sender.log()]
    return server, sender, relay, client


def audio_stretches(at, delay, silences, length):
    """The delays of the audio before, between and after the silences."""
    begins = [0] + [a + n for a, n in silences]
    ends = [a for a, _ in silences] + [length]
    return [stretch(at, delay, b, e) for b, e in zip(begins, ends)]


def at_latency(delay, target):
    """The delay of a frame is the chosen latency: the buffer's target plus
    what the frame spent on its way (up to a packet waiting to fill and the
    periods between the Sender's input, its network thread and the
    Receiver's read), or up to a packet less where the newest packet
    arrived just before the read that started playback."""
    return target - PACKET <= delay <= target + OVERHEAD_FRAMES


def repeated_cycles(pieces):
    """How often the delay within a stretch of audio grew. The buffer itself
    never moves it there (it only trims at target plus slack); this loaded
    machine, though, now and then loses a whole cycle of its own (the frames
    after it come a period sooner: let through) or, rarely, plays one twice
    (a period later: counted). Any step that is not whole periods fails."""
    steps = np.concatenate([np.diff(piece) for piece in pieces])
    assert np.all(steps % PERIOD == 0), np.unique(steps)
    return int(np.sum(steps > 0))


def ms(frames):
    return round(1000.0 * frames / RATE, 1)


# (seconds into the run, length in ms); what the relay gets meanwhile is lost
OUTAGES = [(2.0, 150), (4.5, 300), (7.0, 400)]
OUTAGE_RUN_SECONDS = 10.0


@pytest.mark.parametrize("latency_ms", [64, 250])
def test_after_an_outage_the_delay_returns_to_the_chosen_latency(jack_server, jalv, receiver,
                                                                  impairment_relay, latency_ms):
    server, sender, relay, client = session(jack_server, jalv, receiver, impairment_relay, latency_ms)
    events = [(at, (lambda s=length / 1000.0: relay.outage(s))) for at, length in OUTAGES]
    captured = play_through(server, sender, client, int(OUTAGE_RUN_SECONDS * RATE), events)
    assert sender.is_running() and client.proc.poll() is None

    target = latency_ms * RATE // 1000
    at, delay = delays(captured)
    silences = gaps(captured)
    pieces = audio_stretches(at, delay, silences, len(captured))
    baseline = int(pieces[0][0])
    assert len(pieces[0]) > 0.5 * RATE, "no steady stretch before the first outage"
    assert at_latency(baseline, target), (ms(baseline), latency_ms)

    # Every outage leaves a silence: the lost packets' own and, where the
    # outage outlasts the buffer, the wait for the target again.
    assert len(silences) >= len(OUTAGES), [(ms(a), ms(n)) for a, n in silences]
    assert all(len(piece) > 0 for piece in pieces)
    assert repeated_cycles(pieces) <= 3
    # After every silence the delay is the chosen latency again from the
    # first sample on (so well within a second of audio returning), and it
    # never grows past where it started: an outage longer than the buffer
    # does not become the latency for the rest of the session.
    back = [int(piece[0]) for piece in pieces[1:]]
    wrong = [(ms(a), ms(n), ms(d)) for (a, n), d in zip(silences, back) if not at_latency(d, target)]
    assert wrong == [], "delay after (silence at ms, its length, delay): %s for %d ms" % (wrong, latency_ms)
    assert delay.max() <= max(baseline, target + OVERHEAD_FRAMES), ms(int(delay.max()))
    assert len(pieces[-1]) > 0.5 * RATE
    print("latency %d ms: %s ms before the outages of %s, %s and %s ms; "
          "(silence at s, its length ms, delay after ms): %s"
          % (latency_ms, ms(baseline), *[o[1] for o in OUTAGES],
             [(round(a / RATE, 2), ms(n), ms(d)) for (a, n), d in zip(silences, back)]))


@pytest.mark.parametrize("latency_ms, seconds", [(64, 12.0), (250, 30.0)])
def test_a_sender_dropping_one_cycle_in_fifty_rebuffers_at_the_target(jack_server, jalv, receiver,
                                                                       impairment_relay, latency_ms, seconds):
    server, sender, relay, client = session(jack_server, jalv, receiver, impairment_relay, latency_ms,
                                            skip_cycles=(50, PERIOD // PACKET))
    captured = play_through(server, sender, client, int(seconds * RATE), [])
    assert sender.is_running() and client.proc.poll() is None, sender.log()
    assert relay.counters(REPLY)["skipped"] > 0

    target = latency_ms * RATE // 1000
    at, delay = delays(captured)
    silences = gaps(captured)
    assert silences, "the ring never ran dry"
    pieces = audio_stretches(at, delay, silences, len(captured))
    # Each skipped cycle brings the next frames one packet sooner; the
    # buffer adds no audio of its own.
    assert repeated_cycles(pieces) <= 3
    # It never plays later than the chosen latency (the run began at
    # whatever point of the cycle the session had reached).
    assert max(piece.max() for piece in pieces) <= target + OVERHEAD_FRAMES
    # Each silence is the ring running dry (the latency used up, or a stall
    # of this loaded machine longer than what was left of it) followed by a
    # wait for the whole target: never a short gap per late packet.
    # Playback comes back at the target each time.
    for index, (start, length) in enumerate(silences):
        dry, back = pieces[index], pieces[index + 1]
        # The audio is continuous across the silence, so the wait is the
        # target less what was still on its way when the ring ran dry (the
        # delay of the last frame before it); a gap per late packet would
        # be shorter than a packet.
        assert length >= target - PACKET - int(dry[-1]), (ms(start), ms(length), ms(int(dry[-1])))
        assert at_latency(int(back[0]), target), (ms(int(back[0])), latency_ms)
    # The Sender loses 1/50 of its audio, 960 frames a second: the latency
    # lasts at most about target / 960 seconds, then the wait for the target,
    # so the run holds at least that many re-buffers, give or take the phase
    # it began in (a late packet on this loaded machine can end one sooner).
    cycle = target / (RATE / 50.0) + target / float(RATE)
    assert len(silences) >= seconds / cycle - 1.0, (len(silences), seconds / cycle)
    print("latency %d ms, one cycle in 50 skipped over %.0f s: %d re-buffers (about %.1f expected); "
          "(silence at s, its length ms, delay after ms): %s"
          % (latency_ms, seconds, len(silences), seconds / cycle,
             [(round(a / RATE, 2), ms(n), ms(int(pieces[i + 1][0]))) for i, (a, n) in enumerate(silences)]))
