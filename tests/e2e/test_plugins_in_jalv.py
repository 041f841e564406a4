"""The built LV2 plug-ins hosted in jalv on a JACK dummy server: the Sender
passes a signal through unchanged, the Receiver plays silence."""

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
        # Different noise per channel, so a swapped or mixed channel fails too.
        signal = audio.test_signal(RATE // 2, 2, seed=2024)
        result = audio.check_passthrough(rig, signal, period=PERIOD, settle_frames=4 * PERIOD)
    assert host.is_running(), host.log()
    assert result["ok"], result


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


def test_the_passthrough_check_catches_swapped_channels(jack_server, jalv):
    server = jack_server(rate=RATE, period=PERIOD)
    host = jalv(plugins.SENDER_URI, server)
    with audio.PlayCapture(server, outputs=2, inputs=2) as rig:
        for source, sink in zip(rig.output_names, reversed(host.audio_inputs)):
            rig.connect(source, sink)
        for source, sink in zip(host.audio_outputs, rig.input_names):
            rig.connect(source, sink)
        signal = audio.test_signal(RATE // 4, 2, seed=5)
        result = audio.check_passthrough(rig, signal, period=PERIOD, attempts=1)
    assert not result["ok"], result
