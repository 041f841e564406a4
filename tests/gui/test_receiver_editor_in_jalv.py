"""The built Receiver LV2 in jalv.gtk3 (a real LV2 host that embeds X11 plug-in
windows) under Xvfb on a JACK dummy server, with the Sender LV2 in jalv beside
it, driven with xdotool as a listener would: type the Sender's address and
Return, hear its tone out of the Receiver's ports, watch the status go from
buffering to live, pick a latency, press stop."""

import os
import re
import socket
import sys
import time

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdisplay  # noqa: E402
from xdisplay import Xvfb  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import audio, plugins, procs  # noqa: E402
from harness.jack import JackServer, unique_name  # noqa: E402
from harness.jalv import JalvHost  # noqa: E402

RATE = 48000
CORAL = (0xFF, 0x45, 0x3A)
BLUE = (0x2F, 0x6B, 0xFA)
BLUE_HOVER = (0x41, 0x79, 0xFE)
RECEIVER_SIZE = (452, 415)
OUT = os.path.join(os.environ.get("TESSANE_BUILD_DIR", "/tmp"), "snapshots", "jalv")

# Points of the Receiver's window (its own coordinates).
FIELD = (100, 250)
FIELD_BOX = (20, 240, 300, 20)
GO_BODY = (410, 250)
STATUS_DOT = (24, 216)
LATENCY = (330, 318)


def LATENCY_ITEM(index):
    """Centre of a latency menu item: the menu opens below the field, rows 19 px apart."""
    return (290, 347 + 19 * index)


def near(a, b, tol=10):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


@pytest.fixture
def bundles():
    build = os.environ.get("TESSANE_BUILD_DIR")
    if not build:
        pytest.skip("TESSANE_BUILD_DIR is not set (ctest sets it)")
    found = {uri: plugins.built_bundle(build, uri) for uri in (plugins.SENDER_URI, plugins.RECEIVER_URI)}
    missing = [uri for uri, path in found.items() if path is None]
    if missing:
        pytest.fail("LV2 bundles not built under %s: %s" % (build, ", ".join(missing)))
    return {uri: os.path.dirname(path) for uri, path in found.items()}


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ReceiverWindow:
    """The Receiver in jalv.gtk3 and its card on the screen."""

    def __init__(self, x, jack, bundle_dir):
        self.x = x
        self.name = unique_name("kxrxgtk")
        env = x.env(jack.client_env())
        env["LV2_PATH"] = bundle_dir
        self.log_path = os.path.join(jack.log_dir, "jalv-gtk3-%s.log" % self.name)
        # -d prints what the window sends the plug-in, parameter changes included.
        self.proc = procs.start(["jalv.gtk3", "-d", "--jack-name", self.name, "-x", plugins.RECEIVER_URI],
                                env=env, log_path=self.log_path)
        self.box = None
        found = procs.wait_until(lambda: self.proc.poll() is None and self._find(), timeout=40, interval=0.5)
        assert found, "no Receiver window: " + self.log()

    def _find(self):
        self.box = xdisplay.find_card(self.x.grab())
        return self.box is not None and tuple(self.box[2:]) == RECEIVER_SIZE

    def log(self):
        return procs.read_log(self.log_path, limit=400000)

    def at(self, point):
        return self.box[0] + point[0], self.box[1] + point[1]

    def pixel(self, point, img=None):
        return (img or self.x.grab()).getpixel(self.at(point))

    def region(self, box, img):
        x, y, w, h = box
        return list(img.crop((self.box[0] + x, self.box[1] + y, self.box[0] + x + w, self.box[1] + y + h)).getdata())

    def click(self, point):
        self.x.xdotool("mousemove", *self.at(point), "click", "1")

    def shot(self, name):
        os.makedirs(OUT, exist_ok=True)
        img = self.x.grab()
        x0, y0, w, h = self.box
        img.crop((x0, y0, x0 + w, y0 + h)).save(os.path.join(OUT, "receiver-" + name + ".png"))
        return img

    def output_ports(self, jack):
        probe = jack.open_client(unique_name("kxprobe"))
        try:
            return sorted(p.name for p in probe.get_ports("^" + self.name + ":", is_audio=True, is_output=True))
        finally:
            probe.close()

    def stop(self):
        procs.stop(self.proc)


def capture(jack, ports, seconds):
    with audio.PlayCapture(jack, outputs=0, inputs=2) as rig:
        for i, port in enumerate(ports[:2]):
            rig.connect(port, rig.input_names[i])
        return rig.run(np.zeros((0, 0), dtype=np.float32), int(seconds * RATE))


def test_typed_address_plays_the_senders_tone_and_stop_ends_it(bundles):
    port = free_udp_port()
    with Xvfb() as x, JackServer(rate=RATE, period=256, sync=True) as jack:
        sender = JalvHost(plugins.SENDER_URI, jack, lv2_path=[bundles[plugins.SENDER_URI]],
                          env={"KESTRELIX_TONE": "1", "KESTRELIX_PORT": str(port)}).start()
        window = ReceiverWindow(x, jack, bundles[plugins.RECEIVER_URI])
        try:
            ports = window.output_ports(jack)
            assert len(ports) == 2, ports
            idle = window.shot("idle")
            assert near(window.pixel(GO_BODY, idle), BLUE)
            assert not near(window.pixel(STATUS_DOT, idle), CORAL)

            # The latency menu first, at its longest preset, so that buffering lasts long
            # enough to be seen: the host must see the "buffer" parameter move.
            window.click(LATENCY)
            time.sleep(0.6)
            window.shot("latency-menu")
            window.click(LATENCY_ITEM(4))
            time.sleep(0.5)
            window.shot("latency-chosen")

            window.click(FIELD)
            time.sleep(0.3)
            x.xdotool("type", "--delay", "20", "127.0.0.1:%d" % port)
            x.xdotool("key", "Return")

            # Connected at once (stop button), buffering for about a second (no dot), then live.
            assert procs.wait_until(lambda: not near(window.pixel(GO_BODY), BLUE), timeout=2, interval=0.05), \
                "still showing go after Return"
            buffering = window.shot("buffering")
            assert not near(window.pixel(STATUS_DOT, buffering), CORAL), "live before the 1000 ms buffer filled"
            assert procs.wait_until(lambda: near(window.pixel(STATUS_DOT), CORAL), timeout=8), "never live"
            window.shot("live")

            captured = capture(jack, ports, 2.0)
            left = captured[:, 0]
            assert np.all(np.isfinite(captured))
            assert abs(np.max(np.abs(left)) - 0.2) < 0.01
            assert abs(audio.zero_crossing_frequency(left, RATE) - 1000.0) < 1.0

            # Stop: the tone ends, go comes back and the field is empty again.
            stop = window.at(GO_BODY)
            x.xdotool("mousemove", stop[0], stop[1], "click", "1")
            # The pointer still rests on the button, so go shows in its hover colour.
            assert procs.wait_until(lambda: near(window.pixel(GO_BODY), BLUE_HOVER), timeout=5)
            stopped = window.shot("stopped")
            assert not near(window.pixel(STATUS_DOT, stopped), CORAL)
            # The field is empty again: it shows the same placeholder as before connecting.
            assert window.region(FIELD_BOX, stopped) == window.region(FIELD_BOX, idle)
            after = capture(jack, ports, 0.5)
            assert np.max(np.abs(after)) == 0.0
            assert sender.is_running(), sender.log()
        finally:
            window.stop()
            sender.stop()
            host_log = window.log()

    # jalv writes its dump when it exits: the host saw the "buffer" parameter set
    # to the chosen preset through the plug-in's parameter messages.
    assert re.search(r'patch:property <[^>]*tessane-receiver:buffer> ;\s*patch:value "1000(\.0)?"', host_log), \
        host_log[-3000:]
