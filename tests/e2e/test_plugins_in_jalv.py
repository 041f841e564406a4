"""The built LV2 plug-ins hosted in jalv on a JACK dummy server: the Sender
passes a signal through unchanged, the Receiver plays silence."""

import numpy as np

from harness import audio, plugins

PERIOD = 256  # 128-frame periods drop cycles on these machines
RATE = 48000


def wire(rig, host):
    for source, sink in zip(rig.output_names, host.audio_inputs):
        rig.connect(source, sink)
    for source, sink in zip(host.audio_outputs, rig.input_names):
        rig.connect(source, sink)


def test_sender_passes_a_signal_through_unchanged(jack_server, jalv):
    server = jack_server(rate=RATE, period=PERIOD)
    host = jalv(plugins.SENDER_URI, server)
    assert len(host.audio_inputs) == 2 and len(host.audio_outputs) == 2
    with audio.PlayCapture(server, outputs=2, inputs=2) as rig:
        wire(rig, host)
        rig.run(np.zeros((PERIOD, 2)), 4 * PERIOD)  # let the graph settle
        signal = audio.test_signal(RATE // 2, 2, seed=2024)
        captured = rig.run(signal, len(signal) + 16 * PERIOD)
        xruns = rig.xruns
    assert host.is_running(), host.log()
    lag, correlation = audio.find_offset(signal, captured)
    assert lag <= 8 * PERIOD, "latency of %d frames is more than the host adds" % lag
    assert correlation > 0.98
    for channel in range(2):  # each output against its own input: a swap fails
        bad = audio.mismatched_blocks(signal[:, channel], captured[:, channel], lag, PERIOD)
        assert len(bad) <= xruns, "channel %d differs in blocks %s (%d xruns)" % (
            channel, bad[:10], xruns)


def test_receiver_outputs_finite_silence(jack_server, jalv):
    server = jack_server(rate=RATE, period=PERIOD)
    host = jalv(plugins.RECEIVER_URI, server)
    assert len(host.audio_outputs) == 2
    with audio.PlayCapture(server, outputs=len(host.audio_inputs), inputs=2) as rig:
        wire(rig, host)
        # Whatever inputs it has get a loud signal: none of it may come out.
        signal = audio.test_signal(RATE // 2, len(host.audio_inputs), seed=7, amplitude=0.9)
        captured = rig.run(signal, len(signal) + 8 * PERIOD)
    assert host.is_running(), host.log()
    assert audio.peak_level(captured) < 1e-6


def test_jalv_hands_its_environment_to_the_plug_in(jack_server, jalv):
    server = jack_server(rate=RATE, period=PERIOD)
    host = jalv(plugins.SENDER_URI, server,
                env={"KESTRELIX_TONE": "1", "KESTRELIX_PORT": "49123"})
    with open("/proc/%d/environ" % host.proc.pid, "rb") as f:
        environ = set(f.read().split(b"\0"))
    assert {b"KESTRELIX_TONE=1", b"KESTRELIX_PORT=49123",
            b"JACK_DEFAULT_SERVER=" + server.name.encode()} <= environ
    assert host.stop() == 0
    assert not host.is_running()
