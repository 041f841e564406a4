"""The Receiver behind the seeded impairment relay, packet by packet.

Noise from a JACK client goes into the Sender LV2 in jalv; its packets reach
the Receiver through the impairment relay (5% loss, 0..20 ms of delay that
keeps order, 1% reordered, 1% duplicated) at a latency of 250 ms. Every
128-frame piece of the noise must come back either exact or as silence, and
the silent pieces must be exactly the packets the relay dropped or held back
behind their successor (a late packet is not played): nothing else may go
missing, and a duplicate changes nothing.

The server runs in synchronous mode so that the machine never drops a block.
"""

import numpy as np

from harness import audio, plugins
from harness.impair import REPLY
from test_receiver_stream import free_udp_port, receiver  # noqa: F401 (fixture)

RATE = 48000
PERIOD = 256
PACKET = 128
SECONDS = 5


def heard_pieces(reference, captured, lag):
    """Per PACKET-sized piece of reference: "exact", "silent" or "other"."""
    kinds = []
    for start in range(0, len(reference) - PACKET + 1, PACKET):
        got = captured[lag + start:lag + start + PACKET]
        if np.array_equal(got, reference[start:start + PACKET]):
            kinds.append("exact")
        elif len(got) == PACKET and not np.any(got):
            kinds.append("silent")
        else:
            kinds.append("other")
    return kinds


def best_alignment(silent, expected):
    """The offset of the heard pieces within the relay's packets at which the
    silences agree best, and the pieces that disagree there."""
    silent = np.asarray(silent, dtype=bool)
    expected = np.asarray(expected, dtype=bool)
    best = None
    for offset in range(0, len(expected) - len(silent) + 1):
        wrong = np.flatnonzero(silent != expected[offset:offset + len(silent)])
        if best is None or len(wrong) < len(best[1]):
            best = (offset, wrong)
    return best


def test_only_packets_lost_or_late_in_the_relay_are_silent(jack_server, jalv, receiver, impairment_relay):
    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    port = free_udp_port()
    sender = jalv(plugins.SENDER_URI, server, env={"KESTRELIX_PORT": str(port)})
    relay = impairment_relay(forward_to=("127.0.0.1", port), seed=9, impair=(REPLY,), loss=0.05,
                             delay_ms=10.0, jitter_ms=10.0, reorder=0.01, duplicate=0.01)
    client = receiver(server, "--connect", "127.0.0.1:%d" % relay.address[1], "--latency", "250")
    assert client.wait_for(lambda l: l.startswith("status 2"), 6), client.lines()

    frames = SECONDS * RATE
    signal = audio.test_signal(frames, 2, seed=5)
    with audio.PlayCapture(server, outputs=2, inputs=2) as rig:
        for source, sink in zip(rig.output_names, sender.audio_inputs):
            rig.connect(source, sink)
        for c in (1, 2):
            rig.connect("%s:out_%d" % (client.name, c), rig.input_names[c - 1])
        captured = rig.run(signal, frames + RATE)
    pattern = relay.pattern(REPLY)

    assert sender.is_running() and client.proc.poll() is None
    assert np.all(np.isfinite(captured))
    lag, correlation = audio.find_offset(signal[:, 0], captured[:, 0])
    assert correlation > 0.8, correlation
    # The buffer's 250 ms, plus a packet, the JACK periods and the relay's
    # delay of up to 20 ms that the packets spend in transit.
    assert 0 <= lag - 250 * RATE // 1000 <= PACKET + 2 * PERIOD + 20 * RATE // 1000, lag

    kinds = [heard_pieces(signal[:, c], captured[:, c], lag) for c in (0, 1)]
    assert kinds[0] == kinds[1]
    others = [i for i, kind in enumerate(kinds[0]) if kind == "other"]
    assert others == [], "pieces neither exact nor silent: %s" % others[:20]

    silent = [kind == "silent" for kind in kinds[0]]
    expected = [action in ("drop", "hold", "hold+dup") for action in pattern]
    assert sum(silent) > 0 and any(a.endswith("dup") for a in pattern) and any(a.startswith("hold") for a in pattern)
    offset, wrong = best_alignment(silent, expected)
    heard_actions = pattern[offset:offset + len(silent)]
    assert len(wrong) == 0, [(int(i), heard_actions[i], kinds[0][i]) for i in wrong[:20]]
    print("silent %d of %d pieces; relay actions heard: %s" % (sum(silent), len(silent),
          {a: heard_actions.count(a) for a in sorted(set(heard_actions))}))
    # Every kind of impairment fell inside the heard stretch, so each was judged.
    assert {"drop", "dup", "pass"} <= set(heard_actions) and any(a.startswith("hold") for a in heard_actions), \
        sorted(set(heard_actions))
